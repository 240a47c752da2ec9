// The console's public operations: each checks its arguments, changes the
// model and brings the display up to date.
#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/screen.h"
#include "console/screen_write.h"
#include "console/terminal.h"
#include "console/terminal_type.h"
#include "console/tty.h"

namespace {

// Both a minimum and a fallback: a terminal with fewer rows is not drawn on, and a model without a
// usable display gets this height.
constexpr int kLaidOutRows = 25;
constexpr int kLaidOutColumns = 80;

[[noreturn]] void AbortOnIllegalCall(std::source_location where) {
  std::fprintf(stderr, "console operation called with arguments out of range at %s:%u\n",
               where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

IllegalCallStop illegal_call_stop = AbortOnIllegalCall;

// The default argument is evaluated at the call, so the place reported is the Require line inside
// the operation, not the line that called the operation.
void Require(bool valid, std::source_location where = std::source_location::current()) {
  if (valid) return;
  illegal_call_stop(where);
  // A registered stop that returns would let the operation go on out of range.
  AbortOnIllegalCall(where);
}

bool IsByte(int value) {
  return value >= 0 && value <= 255;
}

// The program's screens need 80 by 25, and a terminal that takes the
// screen's ANSI sequences: on any other the run goes on in stream mode and
// the terminal gets plain lines.
bool CanShowScreens(int fd, int& rows, int& columns) {
  // A terminal of 24 rows by 80 fails here, before its abilities are asked. The caller uses rows
  // and columns only when the result is true.
  if (!TerminalSize(fd, rows, columns) || rows < kLaidOutRows || columns < kLaidOutColumns) {
    return false;
  }
  const TerminalAbilities abilities = AbilitiesOfTerminal(fd);
  TheTerminal().erases_in_current_background = abilities.erases_in_current_background;
  return abilities.speaks_the_screens_sequences;
}

// Set while the run draws a piece of its screen: the operations change the
// model only, and the piece goes out whole when it is done.
bool g_output_held = false;

void ShowUnlessHeld() {
  if (!g_output_held) FlushDisplay();
}

// A display_fd of -1 means a model with no display. The hold is dropped as well, so a console
// started again does not begin with its output waiting.
void StartModel(int rows, int columns, ConsoleMode mode, int display_fd, bool opened_here) {
  CloseDisplay();
  g_output_held = false;
  ResetScreen(rows, columns, mode);
  TheScreen().has_display = display_fd >= 0;
  UseDisplay(display_fd, opened_here);
  ForgetDisplay();
}

}  // namespace

void SetIllegalCallStop(IllegalCallStop stop) {
  illegal_call_stop = stop != nullptr ? stop : AbortOnIllegalCall;
}

// Picks one of three set-ups. A fit terminal on standard output gives screen mode; an unfit one
// gives stream mode with no display. When standard output goes elsewhere, text is a stream, but a
// fit controlling terminal still becomes the display.
void StartConsole() {
  const bool output_is_terminal = IsTerminal(STDOUT_FILENO);
  TheTerminal().keyboard_and_screen = output_is_terminal && IsTerminal(STDIN_FILENO);
  // CanShowScreens stores its answer only past the size check, so a terminal that is too small
  // leaves this false.
  TheTerminal().erases_in_current_background = false;
  int rows = 0;
  int columns = 0;
  if (output_is_terminal) {
    if (CanShowScreens(STDOUT_FILENO, rows, columns)) {
      StartModel(rows, columns, ConsoleMode::kScreen, STDOUT_FILENO, false);
    } else {
      StartModel(kLaidOutRows, kLaidOutColumns, ConsoleMode::kStream, -1, false);
    }
  } else {
    // Clear, move and colours still act on a display the process has.
    const int display = OpenControllingTerminal();
    if (display >= 0 && CanShowScreens(display, rows, columns)) {
      StartModel(rows, columns, ConsoleMode::kStream, display, true);
    } else {
      // An unfit terminal was opened here and is not handed to StartModel, so it is closed here.
      if (display >= 0) close(display);
      StartModel(kLaidOutRows, kLaidOutColumns, ConsoleMode::kStream, -1, false);
    }
  }
  SaveKeyboardModes();
  InstallSignalHandlers();
  SetKeyboardQuiet();
}

void StartConsoleWithoutTerminal(int rows, int columns, bool stream_mode, int stream_fd) {
  StartModel(rows, columns, stream_mode ? ConsoleMode::kStream : ConsoleMode::kScreen, -1, false);
  TheScreen().stream_fd = stream_fd;
  TheTerminal().keyboard_and_screen = false;
}

void ClearScreen() {
  ClearModel();
  ShowUnlessHeld();
}

void MoveCursor(int row, int column) {
  const Screen& s = TheScreen();
  // The byte limit counts on large terminals: with a width of 300, column 256 passes the width
  // check below but is refused here.
  Require(IsByte(row) && IsByte(column));
  // With a viewport of 11 to 19 on 25 rows, rows 11 to 19 and row 25 pass, and rows 20 to 24 stop
  // the run.
  Require((row >= s.viewport_top && row <= s.viewport_bottom) || row == s.height);
  Require(column >= 1 && column <= s.width);
  SetPrintPosition(row, column);
  ShowUnlessHeld();
}

void SetColours(int foreground, int background) {
  Require(IsByte(foreground) && IsByte(background));
  Require(foreground <= 31 && background <= 15);
  StoreColours(foreground, background);
  ShowUnlessHeld();
}

void PrintText(std::string_view text) {
  PrintTextInModel(text, false);
  ShowUnlessHeld();
}

void PrintLine(std::string_view text) {
  PrintTextInModel(text, true);
  ShowUnlessHeld();
}

void SetViewport(int top, int bottom) {
  const Screen& s = TheScreen();
  if (s.mode == ConsoleMode::kStream) return;
  Require(top >= 1 && top <= bottom && bottom <= s.height);
  StoreViewport(top, bottom);
  ShowUnlessHeld();
}

std::string CharText(int code) {
  Require(IsByte(code));
  return std::string(1, static_cast<char>(code));
}

void WriteThroughSystem(std::string_view bytes) {
  for (char c : bytes) WriteSystemCharacter(static_cast<uint8_t>(c));
  ShowUnlessHeld();
}

// A flag and not a count: after two holds, the first release already lets output through.
void HoldOutput() {
  g_output_held = true;
}

void ReleaseOutput() {
  g_output_held = false;
  FlushDisplay();
}

bool KeyboardAndScreenAreConsole() {
  return TheTerminal().keyboard_and_screen;
}

void WaitForKey() {
  FlushDisplay();
  ReadOneKey(FlushDisplay);
}

// The viewport and cursor calls change only the model, so they come before the flush. The display
// is closed last because the flush still needs it.
void ExitConsole() {
  RestoreDefaultViewport();
  SetCursorShown(true);
  FlushDisplayForExit();
  RestoreKeyboardModes();
  CloseDisplay();
}

void RefreshDisplay() {
  FlushDisplay();
}

bool ConsoleIsStreamMode() {
  return TheScreen().mode == ConsoleMode::kStream;
}

int RowBelowTheScreen() {
  const Screen& s = TheScreen();
  int below = s.row;
  for (int row = 1; row <= s.grid.rows; ++row) {
    for (int column = 1; column <= s.grid.columns; ++column) {
      const Cell& cell = s.grid.At(row, column);
      // The mask picks the background bits of the attribute. A blank in 7 on 1 has attribute 23,
      // and 23 & 0x70 is 16, so it counts as something shown.
      const bool coloured_background = (cell.attribute & 0x70) != 0;
      if (cell.character != ' ' || coloured_background) below = std::max(below, row + 1);
    }
  }
  return std::min(below, s.height + 1);
}

int ScreenRows() {
  return TheScreen().height;
}
int ScreenColumns() {
  return TheScreen().width;
}
