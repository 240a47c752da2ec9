// What the console fuzz target asks of a console model, and of two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "console/screen.h"

// Both edges count: with a viewport of rows 2 to 24, rows 2 and 24 are inside, 1 and 25 are not.
inline bool InViewport(const Screen& s, int row) {
  return row >= s.viewport_top && row <= s.viewport_bottom;
}

// Foregrounds 16 to 31 are 0 to 15 with the top bit set, and the background wraps at 8: foreground
// 20 on background 1 gives 128 + 16 + 4 = 148.
inline uint8_t AttributeFor(int foreground, int background) {
  return static_cast<uint8_t>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) +
                              foreground % 16);
}

inline bool HasControlCode(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto code = static_cast<uint8_t>(c);
    // 8 and 27 lie between the ranges and do not count.
    return code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
  });
}

// The same cells, print position, colours, viewport and stream column.
inline bool SameState(const Screen& a, const Screen& b) {
  return a.grid.cells == b.grid.cells && a.row == b.row && a.column == b.column &&
         a.foreground == b.foreground && a.background == b.background &&
         a.attribute == b.attribute && a.viewport_top == b.viewport_top &&
         a.viewport_bottom == b.viewport_bottom && a.stream_column == b.stream_column;
}

// Only a's width bounds the scan, so b must have at least as many columns.
inline bool RowsEqual(const Screen& a, const Screen& b, int row_a, int row_b) {
  for (int column = 1; column <= a.width; ++column) {
    if (!(a.grid.At(row_a, column) == b.grid.At(row_b, column))) return false;
  }
  return true;
}

inline bool RowIsBlank(const Screen& s, int row) {
  for (int column = 1; column <= s.width; ++column) {
    // One cell that differs from the screen's own Blank() is enough to fail the row.
    if (!(s.grid.At(row, column) == s.Blank())) return false;
  }
  return true;
}
