// What the console fuzz target asks of a console model, and of two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The checks look at every cell several times an operation, so they
// compare cells as the bytes they are, in one call, rather than one by one.
static_assert(sizeof(Cell) == 2, "a cell is its two bytes");

inline bool SameCells(const Screen& a, const Screen& b) {
  return a.grid.cells.size() == b.grid.cells.size() &&
         std::memcmp(a.grid.cells.data(), b.grid.cells.data(),
                     a.grid.cells.size() * sizeof(Cell)) == 0;
}

inline const Cell* RowCells(const Screen& s, int row) {
  return s.grid.cells.data() + static_cast<size_t>((row - 1) * s.width);
}

// The same cells, print position, colours, viewport and stream column.
inline bool SameState(const Screen& a, const Screen& b) {
  return SameCells(a, b) && a.row == b.row && a.column == b.column &&
         a.foreground == b.foreground && a.background == b.background &&
         a.attribute == b.attribute && a.viewport_top == b.viewport_top &&
         a.viewport_bottom == b.viewport_bottom && a.stream_column == b.stream_column;
}

inline bool RowsEqual(const Screen& a, const Screen& b, int row_a, int row_b) {
  return std::memcmp(RowCells(a, row_a), RowCells(b, row_b), a.width * sizeof(Cell)) == 0;
}

// Its first cell blank, and every cell the same as the next.
inline bool RowIsBlank(const Screen& s, int row) {
  const Cell* cells = RowCells(s, row);
  return cells[0] == s.Blank() && std::memcmp(cells, cells + 1, (s.width - 1) * sizeof(Cell)) == 0;
}
