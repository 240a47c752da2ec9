/*
 * Turns text, line ends and settings into changes of the one Screen that TheScreen returns;
 * nothing here draws or writes to a descriptor. PrintTextInModel first decides whether a text
 * needs a fresh row, then stores it straight into the cells or sends it byte by byte through
 * WriteCharacter, which splits by mode. On the screen, printable bytes reach PutPrintable and
 * scrolling comes from WriteLineEnd; in stream mode the bytes collect in stream_pending.
 */
#include "console/screen_write.h"

#include <algorithm>
#include <utility>

#include "console/screen.h"

namespace {

// Must name the same codes as the cases in WriteScreenCharacter: a code missing here could be
// stored as a glyph by the one-piece path instead of being acted on.
bool IsControlCode(uint8_t c) {
  return c == 7 || (c >= 9 && c <= 13) || (c >= 28 && c <= 31);
}

bool InViewport(const Screen& s, int row) {
  return row >= s.viewport_top && row <= s.viewport_bottom;
}

void PutPrintable(uint8_t c) {
  Screen& s = TheScreen();
  // The wrap waits for the next character. A text that fills column 80 leaves the column at 81, so
  // a line end after it moves down one row and not two.
  if (s.column == s.width + 1) WriteLineEnd();
  s.grid.At(s.row, s.column) = Cell{c, s.attribute};
  ++s.column;
}

void WriteScreenCharacter(uint8_t c) {
  Screen& s = TheScreen();
  switch (c) {
    case 7:
      RingBell();
      return;
    case 9:
      // Writes at least one blank, so a tab at column 9 goes on to 17. From column 78 it fills 78
      // to 80 and stops at 81.
      do {
        PutPrintable(' ');
      } while ((s.column - 1) % 8 != 0 && s.column != s.width + 1);
      return;
    case 10:
    case 13:
      WriteLineEnd();
      return;
    case 11:
      SetPrintPosition(s.viewport_top, 1);
      return;
    case 12:
      ClearModel();
      return;
    case 28:
      if (s.column < s.width) {
        ++s.column;
      } else if (InViewport(s, s.row) && s.row != s.viewport_bottom) {
        SetPrintPosition(s.row + 1, 1);
      }
      return;
    case 29:
      if (s.column > 1) {
        --s.column;
      } else if (InViewport(s, s.row) && s.row != s.viewport_top) {
        SetPrintPosition(s.row - 1, s.width);
      }
      return;
    case 30:
      if (InViewport(s, s.row) && s.row != s.viewport_top) --s.row;
      return;
    case 31:
      if (InViewport(s, s.row) && s.row != s.viewport_bottom) ++s.row;
      return;
    default:
      PutPrintable(c);
  }
}

void WriteStreamCharacter(uint8_t c) {
  Screen& s = TheScreen();
  if (c == 10 || c == 13) {
    s.stream_pending += "\r\n";
    s.stream_column = 1;
    return;
  }
  s.stream_pending += static_cast<char>(c);
  if (c == 11 || c == 12) {
    s.stream_column = 1;
  } else if (c == 9) {
    s.stream_column = ((s.stream_column + 8) & ~7) + 1;
  } else {
    ++s.stream_column;
  }
}

}  // namespace

void WriteCharacter(uint8_t character) {
  if (TheScreen().mode == ConsoleMode::kStream) {
    WriteStreamCharacter(character);
  } else {
    WriteScreenCharacter(character);
  }
}

void WriteLineEnd() {
  Screen& s = TheScreen();
  s.column = 1;
  // The last row can lie outside the viewport. With a viewport of 11 to 19, a line end on row 25
  // goes to row 19 and scrolls, while one on row 21 just moves to row 22.
  if (s.row == s.height) {
    s.row = s.viewport_bottom;
    ScrollViewport();
  } else if (s.row == s.viewport_bottom) {
    ScrollViewport();
  } else {
    ++s.row;
  }
}

void ScrollViewport() {
  Screen& s = TheScreen();
  s.grid.ScrollUp(s.viewport_top, s.viewport_bottom, s.Blank());
}

void ClearModel() {
  Screen& s = TheScreen();
  for (int row = s.viewport_top; row <= s.viewport_bottom; ++row) s.grid.FillRow(row, s.Blank());
  s.grid.FillRow(s.height, s.Blank());
  s.changed_wholesale = true;
  SetPrintPosition(s.viewport_top, 1);
}

void SetPrintPosition(int row, int column) {
  Screen& s = TheScreen();
  s.row = row;
  s.column = column;
}

void StoreColours(int foreground, int background) {
  Screen& s = TheScreen();
  s.foreground = foreground;
  s.background = background;
  // Foregrounds from 16 set the top bit, and backgrounds count modulo 8: 20 on 6 gives 128 + 96 +
  // 4 = 228.
  s.attribute =
      static_cast<uint8_t>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) + foreground % 16);
}

void StoreViewport(int top, int bottom) {
  Screen& s = TheScreen();
  s.viewport_top = top;
  s.viewport_bottom = bottom;
  SetPrintPosition(top, 1);
}

void RestoreDefaultViewport() {
  Screen& s = TheScreen();
  s.viewport_top = 1;
  s.viewport_bottom = s.height > 1 ? s.height - 1 : 1;
}

void PrintTextInModel(std::string_view text, bool with_line_end) {
  Screen& s = TheScreen();
  const bool stream = s.mode == ConsoleMode::kStream;
  const int column = stream ? s.stream_column : s.column;
  // The stream column has no upper limit, so the room is kept from going negative; otherwise even
  // an empty text past the width would get a line end.
  const int room = std::max(0, s.width - column + 1);
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  // At column 1 a fresh row would gain nothing, so a text of 81 characters starts in place and
  // wraps its last one.
  if (length > room && column != 1) WriteCharacter(13);

  const bool fits_in_one_piece = !stream && length <= s.width - s.column + 1 &&
                                 std::none_of(text.begin(), text.end(), [](char c) {
                                   return IsControlCode(static_cast<uint8_t>(c));
                                 });
  if (fits_in_one_piece) {
    for (char c : text) s.grid.At(s.row, s.column++) = Cell{static_cast<uint8_t>(c), s.attribute};
  } else {
    for (char c : text) WriteCharacter(static_cast<uint8_t>(c));
  }
  if (with_line_end) WriteCharacter(13);
}

void WriteSystemCharacter(uint8_t character) {
  Screen& s = TheScreen();
  if (s.mode == ConsoleMode::kStream) {
    s.stream_pending += static_cast<char>(character);
    s.stream_column = character == 10 || character == 13 ? 1 : s.stream_column + 1;
    return;
  }
  if (character == 13) {
    s.column = 1;
  } else if (character == 10) {
    // The viewport scrolls here like at any line end: were the row to stay on
    // the viewport's bottom row, the prompt that follows the error report
    // would overwrite it.
    WriteLineEnd();
  } else {
    PutPrintable(character);
  }
}

// The comparison goes through the const At, because the other overload renews the row's version
// even when the cell is only read.
void SetCell(int row, int column, Cell cell) {
  Grid& grid = TheScreen().grid;
  // A cell written as it stands would send the next flush over its row.
  if (std::as_const(grid).At(row, column) != cell) grid.At(row, column) = cell;
}

void SetCursorShown(bool shown) {
  TheScreen().cursor_shown = shown;
}

void RingBell() {
  ++TheScreen().pending_bells;
}
