// The writer's bytes: what a terminal receives for a model and a shadow.
#include "console/tty.h"

#include <gtest/gtest.h>

namespace {

Grid SmallGrid() {
  Grid grid;
  grid.Resize(2, 3, Cell{' ', 7});
  return grid;
}

TEST(TtyTest, SgrForTheSixteenColoursTheBackgroundsAndBlink) {
  struct SgrCase {
    uint8_t attribute;
    const char* sgr;
  };
  const SgrCase cases[] = {
      {7, "\x1b[0;37;40m"},    {0, "\x1b[0;30;40m"},     {1, "\x1b[0;34;40m"},
      {3, "\x1b[0;36;40m"},    {6, "\x1b[0;33;40m"},     {8, "\x1b[0;90;40m"},
      {11, "\x1b[0;96;40m"},   {12, "\x1b[0;91;40m"},    {14, "\x1b[0;93;40m"},
      {15, "\x1b[0;97;40m"},   {0x17, "\x1b[0;37;44m"},  {0x4E, "\x1b[0;93;41m"},
      {0x70, "\x1b[0;30;47m"}, {143, "\x1b[0;97;40;5m"},
  };
  for (const SgrCase& c : cases) EXPECT_EQ(SgrFor(c.attribute), c.sgr) << int(c.attribute);
}

TEST(TtyTest, FirstDrawSendsEveryCellThenOnlyWhatChanged) {
  Grid model = SmallGrid();
  model.At(1, 1) = Cell{'A', 14};
  model.At(2, 3) = Cell{205, 14};
  TtyShadow shadow;
  std::string out;
  AppendCellChanges(model, shadow, out);
  EXPECT_EQ(out,
            "\x1b[1;1H\x1b[0;93;40mA\x1b[0;37;40m  "
            "\x1b[2;1H  \x1b[0;93;40m\xE2\x95\x90");

  out.clear();
  AppendCellChanges(model, shadow, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  model.At(2, 1) = Cell{'b', 14};  // same attribute as last sent
  model.At(2, 2) = Cell{'c', 14};
  out.clear();
  AppendCellChanges(model, shadow, out);
  EXPECT_EQ(out, "\x1b[2;1Hbc");
}

TEST(TtyTest, CursorAtWPlusOneRewritesTheLastCell) {
  Grid model = SmallGrid();
  model.At(1, 3) = Cell{'z', 7};
  TtyShadow shadow;
  std::string out;
  AppendCellChanges(model, shadow, out);
  out.clear();
  AppendCursorPlacement(model, 1, 4, shadow, out);
  EXPECT_EQ(out, "\x1b[1;3Hz");
  out.clear();
  AppendCursorPlacement(model, 2, 2, shadow, out);
  AppendCursorVisibility(true, shadow, out);
  AppendCursorVisibility(true, shadow, out);
  EXPECT_EQ(out, "\x1b[2;2H\x1b[?25h");
}

TEST(TtyTest, ScrollUpKeepsTheMovedRowsAndRedrawsOnlyTheNewOnes) {
  Grid model = SmallGrid();
  model.At(2, 1) = Cell{'x', 7};
  TtyShadow shadow;
  std::string out;
  AppendCellChanges(model, shadow, out);
  // The display's own output scrolled the whole screen by one.
  model.ScrollUp(1, 2, Cell{' ', 7});
  out.clear();
  AppendScrollUp(1, shadow, out);
  AppendCellChanges(model, shadow, out);
  EXPECT_EQ(out, "\x1b[2;1H\n\x1b[2;1H   ");
}

}  // namespace
