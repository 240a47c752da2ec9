// The only code that changes the console's model (TheScreen).  Arguments are
// not checked here: the public operations check theirs first, so that an
// invalid call stops the run before anything changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/grid.h"

// One character through the rules of the mode: control codes, wrapping and
// scrolling on the screen; in stream mode raw bytes, held for standard
// output until the next flush, and the stream column.
void WriteCharacter(uint8_t character);
// The screen's line end: column 1, then down a row or scroll the viewport.
void WriteLineEnd();
void ScrollViewport();
// Blanks the viewport's rows and the last row, print position to the top.
void ClearModel();
void SetPrintPosition(int row, int column);
void StoreColours(int foreground, int background);
// Screen mode only; the print position goes to the new top row.
void StoreViewport(int top, int bottom);
// The exit step's viewport, rows 1 to H - 1; the print position stays.
void RestoreDefaultViewport();
// The fit rule, then the characters, then the line end when asked for.
void PrintTextInModel(std::string_view text, bool with_line_end);
// The system's own console output: CR to column 1, LF down a row, other
// bytes into the cells; in stream mode raw bytes held for standard output.
void WriteSystemCharacter(uint8_t character);
// For the display's own output while a command has the screen.
void SetCell(int row, int column, Cell cell);
// The bell, sent with the next flush.
void RingBell();
// The hardware cursor: shown while a command has the screen and at exit.
void SetCursorShown(bool shown);
