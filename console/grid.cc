#include "console/grid.h"

#include <algorithm>

namespace {
// One count for every grid, so that a copy of a grid never meets a number
// that stood for other content.
uint64_t g_last_row_version = 0;
}  // namespace

void Grid::Changed(int row) {
  if (row_versions.size() != static_cast<size_t>(rows))
    row_versions.assign(static_cast<size_t>(rows), 0);
  if (row >= 1 && row <= rows) row_versions[row - 1] = ++g_last_row_version;
}

void Grid::Resize(int row_count, int column_count, Cell fill) {
  rows = row_count;
  columns = column_count;
  cells.assign(static_cast<size_t>(rows * columns), fill);
  for (int row = 1; row <= rows; ++row) Changed(row);
}

void Grid::FillRow(int row, Cell fill) {
  auto first = cells.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  std::fill(first, first + columns, fill);
  Changed(row);
}

void Grid::ScrollUp(int top, int bottom, Cell fill) {
  for (int row = top; row <= bottom; ++row) Changed(row);
  auto first = cells.begin() + static_cast<std::ptrdiff_t>(Index(top, 1));
  auto last = cells.begin() + static_cast<std::ptrdiff_t>(Index(bottom, 1));
  std::copy(first + columns, last + columns, first);
  FillRow(bottom, fill);
}
