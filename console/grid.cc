/*
 * Sizes, fills and scrolls the cell grid, which is stored row after row in one vector.
 */
#include "console/grid.h"

#include <algorithm>

void Grid::Resize(int row_count, int column_count, Cell fill) {
  rows = row_count;
  columns = column_count;
  cells.assign(static_cast<size_t>(rows * columns), fill);
}

void Grid::FillRow(int row, Cell fill) {
  auto first = cells.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  std::fill(first, first + columns, fill);
}

void Grid::ScrollUp(int top, int bottom, Cell fill) {
  auto first = cells.begin() + static_cast<std::ptrdiff_t>(Index(top, 1));
  auto last = cells.begin() + static_cast<std::ptrdiff_t>(Index(bottom, 1));
  // The ranges overlap, and copying forward is right because the target starts one row before the
  // source.
  std::copy(first + columns, last + columns, first);
  FillRow(bottom, fill);
}
