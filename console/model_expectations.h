// What the console tests read off the model: a row's characters, a cell's
// attribute, the print position.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/screen.h"

// The row's characters, trailing blanks removed.
inline std::string RowText(int row) {
  const Screen& s = TheScreen();
  std::string text;
  for (int column = 1; column <= s.width; ++column)
    text += static_cast<char>(s.grid.At(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

inline uint8_t AttributeAt(int row, int column) {
  return TheScreen().grid.At(row, column).attribute;
}

inline void ExpectPosition(int row, int column) {
  EXPECT_EQ(TheScreen().row, row);
  EXPECT_EQ(TheScreen().column, column);
}
