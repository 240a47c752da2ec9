/*
 * Checks ScrollUp on small grids whose rows carry their own number, so that the characters show
 * which row ended up where. The cases are a band inside the grid, a band of one row and the whole
 * grid.
 */
#include "console/grid.h"

#include <gtest/gtest.h>

namespace {

// Each row holds its own number as the character, so a moved row shows.
Grid NumberedGrid(int rows, int columns) {
  Grid grid;
  grid.Resize(rows, columns, Cell{});
  for (int row = 1; row <= rows; ++row) grid.FillRow(row, Cell{static_cast<uint8_t>('0' + row), 7});
  return grid;
}

TEST(GridTest, ScrollUpMovesOnlyTheBandAndBlanksItsBottomRow) {
  Grid grid = NumberedGrid(6, 3);
  grid.ScrollUp(2, 4, Cell{' ', 12});
  const char expected[] = {'1', '3', '4', ' ', '5', '6'};
  for (int row = 1; row <= 6; ++row) {
    for (int column = 1; column <= 3; ++column) {
      EXPECT_EQ(grid.At(row, column).character, expected[row - 1]) << row << "," << column;
    }
  }
  // Attribute 12 belongs to the fill alone, so it tells the blanked row from the moved ones, which
  // keep their 7.
  EXPECT_EQ(grid.At(4, 1).attribute, 12);
  EXPECT_EQ(grid.At(3, 3).attribute, 7);
}

// With top equal to bottom there is no row to move, and rows 1 and 3 must stay.
TEST(GridTest, ScrollUpOfOneRowBlanksIt) {
  Grid grid = NumberedGrid(3, 2);
  grid.ScrollUp(2, 2, Cell{' ', 7});
  EXPECT_EQ(grid.At(1, 2).character, '1');
  EXPECT_EQ(grid.At(2, 1).character, ' ');
  EXPECT_EQ(grid.At(2, 2).character, ' ');
  EXPECT_EQ(grid.At(3, 1).character, '3');
}

TEST(GridTest, ScrollUpOfTheWholeGridKeepsNoRowTwice) {
  Grid grid = NumberedGrid(3, 2);
  grid.ScrollUp(1, 3, Cell{' ', 7});
  EXPECT_EQ(grid.At(1, 1).character, '2');
  EXPECT_EQ(grid.At(2, 2).character, '3');
  EXPECT_EQ(grid.At(3, 1).character, ' ');
}

}  // namespace
