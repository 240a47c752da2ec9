// A command's output through the emulator, judged by the cells and the print
// position it leaves in the model.
#include "console/command_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/model_expectations.h"
#include "console/screen.h"

namespace {

class CommandScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsoleWithoutTerminal(25, 80, false); }
  void TearDown() override { TakeBackScreen(); }
};

TEST_F(CommandScreenTest, OutputContinuesFromThePrintPositionOverTheCellsThere) {
  SetColours(14, 1);
  MoveCursor(4, 1);
  PrintText("Copying \xCD ");
  HandOverScreen();
  EXPECT_TRUE(TheScreen().cursor_shown);
  ShowCommandOutput("done\r\nnext");
  EXPECT_EQ(RowText(4), "Copying \xCD done");
  EXPECT_EQ(RowText(5), "next");
  ExpectPosition(5, 5);
  // The cells from before keep their attribute through the emulator.
  EXPECT_EQ(AttributeAt(4, 1), 0x1E);
  EXPECT_EQ(AttributeAt(4, 9), 0x1E);
  // The command's own text comes in the terminal's default colours.
  EXPECT_EQ(AttributeAt(4, 11), 7);
  TakeBackScreen();
  EXPECT_FALSE(TheScreen().cursor_shown);
  ExpectPosition(5, 5);
}

// Most lines send their output to NUL: their hand-over needs no emulator.
TEST_F(CommandScreenTest, OnlyACommandThatWritesStartsAnEmulator) {
  MoveCursor(3, 7);
  PrintText("kept");
  const int before = CommandEmulatorsStarted();
  HandOverScreen();
  ShowCommandOutput("");
  TakeBackScreen();
  EXPECT_EQ(CommandEmulatorsStarted(), before);
  ExpectPosition(3, 11);

  HandOverScreen();
  ShowCommandOutput("a");
  ShowCommandOutput("b");
  TakeBackScreen();
  EXPECT_EQ(CommandEmulatorsStarted(), before + 1) << "one emulator for the whole command";
  EXPECT_EQ(RowText(3), "      keptab");
  ExpectPosition(3, 13);
}

TEST_F(CommandScreenTest, OutputAtTheLastRowScrollsTheWholeScreen) {
  MoveCursor(1, 1);
  PrintText("banner");
  SetViewport(11, 19);
  MoveCursor(25, 1);
  HandOverScreen();
  ShowCommandOutput("one\r\ntwo");
  EXPECT_EQ(RowText(1), "") << "the viewport does not confine a command";
  EXPECT_EQ(RowText(24), "one");
  EXPECT_EQ(RowText(25), "two");
  TakeBackScreen();
  // Row 25 lies below the viewport: one line end, which scrolls the viewport.
  ExpectPosition(19, 1);
  EXPECT_EQ(RowText(25), "two");
}

TEST_F(CommandScreenTest, TakingBackBelowTheViewportMovesOnOneRow) {
  SetViewport(11, 19);
  MoveCursor(19, 1);
  HandOverScreen();
  ShowCommandOutput("a\r\nb");
  TakeBackScreen();
  ExpectPosition(21, 1);
  EXPECT_EQ(RowText(20), "b");
}

TEST_F(CommandScreenTest, ACommandThatWritesNothingLeavesThePositionEvenAtWPlusOne) {
  MoveCursor(7, 1);
  PrintText(std::string(80, 'w'));
  ExpectPosition(7, 81);
  HandOverScreen();
  TakeBackScreen();
  ExpectPosition(7, 81);
  EXPECT_EQ(RowText(7), std::string(80, 'w'));
}

TEST_F(CommandScreenTest, OutputAfterAFullRowGoesOnTheNextRow) {
  MoveCursor(7, 1);
  PrintText(std::string(80, 'w'));
  HandOverScreen();
  ShowCommandOutput("x");
  EXPECT_EQ(RowText(7), std::string(80, 'w'));
  EXPECT_EQ(RowText(8), "x");
  TakeBackScreen();
  ExpectPosition(8, 2);
}

TEST_F(CommandScreenTest, ColoursBecomeAttributes) {
  struct ColourCase {
    const char* sgr;
    uint8_t attribute;
  };
  const ColourCase cases[] = {
      {"\x1b[31m", 4},         // red
      {"\x1b[34m", 1},         // blue
      {"\x1b[33;44m", 0x16},   // brown on blue
      {"\x1b[93m", 14},        // yellow
      {"\x1b[94;101m", 0x49},  // light blue on a bright red that has no room
      {"\x1b[7m", 0x70},       // reverse of the defaults
      {"\x1b[32;7m", 0x20},    // reverse swaps the colours
      {"\x1b[5;36m", 0x83},    // blink
      {"\x1b[38;5;226m", 14},  // palette yellow, nearest of sixteen
      {"\x1b[38;2;250;250;250m", 15},
      {"\x1b[38;2;0;0;160;48;2;0;160;0m", 0x21},
      {"\x1b[1;31m", 4},  // bold is not brightness
  };
  MoveCursor(3, 1);
  HandOverScreen();
  int column = 1;
  for (const ColourCase& c : cases) {
    ShowCommandOutput(std::string(c.sgr) + "#\x1b[0m");
    EXPECT_EQ(AttributeAt(3, column), c.attribute) << "after " << (c.sgr + 1);
    ++column;
  }
}

TEST_F(CommandScreenTest, GlyphsComeBackAsCodePage437Bytes) {
  MoveCursor(2, 1);
  HandOverScreen();
  ShowCommandOutput("\xE2\x95\x94\xE2\x95\x90\xC3\xA9\xE2\x82\xAC\t|");
  EXPECT_EQ(RowText(2), "\xC9\xCD\x82?    |");
}

// A command's output in reads, and the row it leaves from column 1.
struct ReadsCase {
  std::vector<std::string> reads;
  std::string row;
};

// Each case's reads from column 1 of a row of its own, from row 2 on; the
// print position ends behind the row's text.
void ExpectEachOnARowOfItsOwn(const std::vector<ReadsCase>& cases) {
  int row = 2;
  for (const ReadsCase& c : cases) {
    MoveCursor(row, 1);
    HandOverScreen();
    for (const std::string& read : c.reads) ShowCommandOutput(read);
    TakeBackScreen();
    EXPECT_EQ(RowText(row), c.row) << c.reads[0];
    ExpectPosition(row, static_cast<int>(c.row.size()) + 1);
    ++row;
  }
}

TEST_F(CommandScreenTest, CharactersShowTheSameWhereverAReadEnds) {
  // The reads of a command's output end anywhere, inside a character too;
  // malformed UTF-8 shows as the replacement character, "?".
  const std::vector<ReadsCase> cases = {
      {{"x\xE2", "\x95\x90y"}, "x\xCDy"},
      {{"x\xE2\x95", "\x90y"}, "x\xCDy"},
      {{"x\xE2", "\x95", "\x90y"}, "x\xCDy"},
      {{"x\xC3", "\xA9", "y"}, "x\x82y"},
      {{"A\xC5\x01"
        "A"},
       "A?A"},
      {{"A",
        "\xC5\x01"
        "A"},
       "A?A"},
      {{"\xE4", "O"}, "?O"},
      {{"x\xE2\x95y"}, "x?y"},
      {{"x\xC0\xAFy\xED\xA0\x80"}, "x??y???"},
      // One the command never finishes shows nothing, as on a terminal.
      {{"x\xE2\x95"}, "x"},
  };
  ExpectEachOnARowOfItsOwn(cases);
}

TEST_F(CommandScreenTest, C1ControlCodesInUtf8ShowNothingAndMoveNothing) {
  // The emulator stepped back over each one, to column 0 and past it.
  const std::vector<ReadsCase> cases = {
      {{"\xC2\x80"}, ""},
      {{"\xC2\x80"
        "ab"},
       "ab"},
      {{"x\xC2\x9F\xC2\x9Fy"}, "xy"},
      {{"x\xC2", "\x85y"}, "xy"},
      {{"x\xC2\xA0y"}, "x\xFFy"},  // U+00A0 is printable
  };
  ExpectEachOnARowOfItsOwn(cases);
}

TEST_F(CommandScreenTest, AControlSequenceKeepsSixteenParameters) {
  const std::string fifteen_zeros = "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;";
  struct SequenceCase {
    std::vector<std::string> reads;
    uint8_t attribute;  // of the "#" behind the sequence
  };
  const SequenceCase cases[] = {
      {{"\x1b[" + fifteen_zeros + "31m#"}, 4},
      {{"\x1b[" + fifteen_zeros + "0;31m#"}, 7},
      // Past sixteen the emulator wrote over its memory; read in pieces.
      {{"\x1b[31", std::string(20, ';'), std::string(20, ':') + "m#"}, 7},
      {{"\x1b[" + std::string(40, ';') + "\n" + std::string(40, ';') + "m#"}, 7},
      // What may stand between the escape and its "[".
      {{"\x1b\xBE (\x01[31" + std::string(40, ';') + "m#"}, 7},
  };
  int row = 2;
  for (const SequenceCase& c : cases) {
    MoveCursor(row, 1);
    HandOverScreen();
    for (const std::string& read : c.reads) ShowCommandOutput(read);
    ShowCommandOutput("\x1b[0m");
    TakeBackScreen();
    const int column = TheScreen().column - 1;
    EXPECT_EQ(TheScreen().grid.At(TheScreen().row, column).character, '#') << c.reads[0];
    EXPECT_EQ(AttributeAt(TheScreen().row, column), c.attribute) << c.reads[0];
    ++row;
  }
}

TEST_F(CommandScreenTest, StreamModeLendsNothingAndPassesOutputThrough) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  StartConsoleWithoutTerminal(25, 80, true, out[1]);
  MoveCursor(5, 5);
  HandOverScreen();
  ShowCommandOutput("as \x1b[31mis\r\n");
  TakeBackScreen();
  close(out[1]);
  char buffer[64];
  const ssize_t got = read(out[0], buffer, sizeof buffer);
  close(out[0]);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0))),
            "as \x1b[31mis\r\n");
  EXPECT_FALSE(TheScreen().cursor_shown);
  ExpectPosition(5, 5);
  EXPECT_EQ(RowText(5), "");
}

}  // namespace
