// The cells of the text screen and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  bool operator==(const Cell&) const = default;
};

// Rows and columns count from 1 at the top left.
struct Grid {
  int rows = 0;
  int columns = 0;
  std::vector<Cell> cells;
  // Per row, a number that no other content of any row of any grid ever
  // had, renewed by every change through the members below: a flush skips
  // the rows still at the number it drew. 0 (or none) is unknown.
  std::vector<uint64_t> row_versions;

  void Resize(int row_count, int column_count, Cell fill);
  Cell& At(int row, int column) {
    Changed(row);
    return cells[Index(row, column)];
  }
  const Cell& At(int row, int column) const { return cells[Index(row, column)]; }
  uint64_t RowVersion(int row) const {
    return row >= 1 && static_cast<size_t>(row) <= row_versions.size() ? row_versions[row - 1] : 0;
  }
  void Changed(int row);
  void FillRow(int row, Cell fill);
  // Moves rows top + 1 to bottom up by one and blanks the bottom row.
  void ScrollUp(int top, int bottom, Cell fill);

 private:
  size_t Index(int row, int column) const {
    return static_cast<size_t>((row - 1) * columns + (column - 1));
  }
};
