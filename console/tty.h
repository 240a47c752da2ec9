// Turns the model into terminal bytes.  A shadow remembers what the terminal
// shows, the attribute and cursor last sent, so a flush sends only the cells
// that changed, in one write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/grid.h"

struct TtyShadow {
  static constexpr int32_t kUnknown = -1;
  int rows = 0;
  int columns = 0;
  // Per cell: character | attribute << 8, or kUnknown.
  std::vector<int32_t> shown;
  // Per row, the model's row version it was last drawn to, 0 unknown: the
  // rows whose version is unchanged need no look at their cells.
  std::vector<uint64_t> drawn_versions;
  int attribute = -1;  // last SGR sent, -1 unknown
  // Where the terminal's cursor stands; row 0 is unknown.  Column W + 1 is
  // the state just after the last column was written: the next character
  // would wrap.
  int cursor_row = 0;
  int cursor_column = 0;
  int cursor_visible = -1;  // -1 unknown
  // The terminal's size once it was resized during the run, 0 until then:
  // the model stays as it was laid out, and cells beyond a smaller terminal
  // are not drawn, so that none lands on a clamped cursor.  Kept by Forget.
  int terminal_rows = 0;
  int terminal_columns = 0;

  // Nothing known: the next changes redraw every cell.
  void Forget(int row_count, int column_count);
};

// The SGR sequence that selects a cell attribute: colours reset, then the
// foreground as 30-37 or 90-97, the background as 40-47, and 5 for blink.
std::string SgrFor(uint8_t attribute);

// Appends the bytes that make a terminal showing `shadow` show `model`.
void AppendCellChanges(const Grid& model, TtyShadow& shadow, std::string& out);
// When rows top to bottom of the model show the shadow's rows moved up, as
// after the viewport scrolled, moves them up on the terminal as well (a
// scroll region and line feeds) if that costs fewer bytes than drawing them
// again; the rows that came in are then unknown.  Before AppendCellChanges.
void AppendBandScroll(const Grid& model, int top, int bottom, TtyShadow& shadow, std::string& out);
// Puts the terminal's cursor at a print position, whose column may be W + 1:
// then the last cell of the row is written again, which leaves the terminal
// waiting to wrap just as the print position does.
void AppendCursorPlacement(const Grid& model, int row, int column, TtyShadow& shadow,
                           std::string& out);
void AppendCursorVisibility(bool visible, TtyShadow& shadow, std::string& out);
// Scrolls the whole terminal up by `lines`, so they go into its scrollback.
// On a terminal of another height than the model the rows would not move
// alike: then every cell is drawn again instead.
void AppendScrollUp(int lines, TtyShadow& shadow, std::string& out);
// After a resize, the terminal shows whatever its emulator made of the old
// cells: it is cleared, and every cell is drawn again from the model.
void AppendRepaint(int terminal_rows, int terminal_columns, const Grid& model, TtyShadow& shadow,
                   std::string& out);

// The display of this process, fed from TheScreen.
TtyShadow& TheShadow();
// What the display shows is not known: the next flush scrolls it into the
// terminal's scrollback and draws every cell.
void ForgetDisplay();
// Sends the text stream mode holds for standard output, then what changed in
// the model, the bells rung and the cursor (hidden, or
// at the print position while a command has the screen), in one write; the
// whole screen after the terminal was resized.  Does nothing without a
// display.
void FlushDisplay();
// Bytes for the terminal, such as the cursor's shape, that go at the end of
// the next flush's write.
void SendAfterNextFlush(std::string_view bytes);
// After the display's own output scrolled the whole screen: the terminal is
// scrolled the same way, so only the new rows need drawing.
void ScrollDisplay(int lines);
// The last flush at exit: cursor at the print position and shown, colours
// and cursor shape put back.
void FlushDisplayForExit();
