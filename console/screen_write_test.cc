// The console's operations, judged by the cells and the print position they
// leave, on a model of 25 by 80 with no terminal behind it.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/model_expectations.h"
#include "console/screen.h"
#include "console/test_support.h"

namespace {

class ConsoleModelTest : public ::testing::Test {
 protected:
  // Runs before each test, so a stop that throws and a blank model are in place whatever the
  // previous test left behind.
  void SetUp() override {
    SetIllegalCallStop(ThrowConsoleStop);
    StartConsoleWithoutTerminal(25, 80, false);
  }

  // Every row holds a text that names it.
  static void FillRows() {
    for (int row = 1; row <= 25; ++row) {
      MoveCursor(row, 1);
      PrintText("row " + std::to_string(row));
    }
  }
  static void ExpectRowsUnchanged(int first, int last) {
    for (int row = first; row <= last; ++row) EXPECT_EQ(RowText(row), "row " + std::to_string(row));
  }
  // Runs an operation that must stop the run with error 5 and change nothing.
  template <typename Operation>
  static void ExpectIllegalCall(Operation operation, const std::string& what) {
    // A copy and not a reference, since the operation works on the same Screen that is compared
    // with it afterwards.
    const Screen before = TheScreen();
    try {
      operation();
      ADD_FAILURE() << what << ": no stop";
    } catch (const ConsoleStop& stop) {
      EXPECT_EQ(stop.error, 5) << what;
    }
    const Screen& after = TheScreen();
    // Compares the cells alone, so a row version renewed without a change of content would go
    // unnoticed here.
    EXPECT_TRUE(after.grid.cells == before.grid.cells) << what;
    EXPECT_EQ(after.row, before.row) << what;
    EXPECT_EQ(after.column, before.column) << what;
    EXPECT_EQ(after.attribute, before.attribute) << what;
    EXPECT_EQ(after.foreground, before.foreground) << what;
    EXPECT_EQ(after.viewport_top, before.viewport_top) << what;
    EXPECT_EQ(after.viewport_bottom, before.viewport_bottom) << what;
  }
};

TEST_F(ConsoleModelTest, StartsBlankAtTopLeftWithLightGreyAndTheDefaultViewport) {
  const Screen& s = TheScreen();
  ExpectPosition(1, 1);
  EXPECT_EQ(s.attribute, 7);
  EXPECT_EQ(s.viewport_top, 1);
  EXPECT_EQ(s.viewport_bottom, 24);
  EXPECT_EQ(RowText(25), "");
}

// One print from row 5. A start_column of 21 means that 20 dashes are printed first, and 81 means
// a full row with the wrap still waiting.
struct FitCase {
  const char* name;
  int start_column;
  int length;
  bool with_line_end;
  int text_row;  // where the text's first character lands
  int text_column;
  int end_row;
  int end_column;
};

// From row 5 of the default viewport.
const FitCase kFitCases[] = {
    {"80 with line end fill the row, no empty row", 1, 80, true, 5, 1, 6, 1},
    {"80 without line end end at W + 1", 1, 80, false, 5, 1, 5, 81},
    {"81 wrap their last character", 1, 81, false, 5, 1, 6, 2},
    {"61 after 20 blanks take a fresh row", 21, 61, false, 6, 1, 6, 62},
    {"60 after 20 blanks fit in place", 21, 60, false, 5, 21, 5, 81},
    {"one character at column 80 prints in place", 80, 1, false, 5, 80, 5, 81},
    {"one character at W + 1 wraps", 81, 1, false, 6, 1, 6, 2},
    {"200 at column 1 run over three rows", 1, 200, false, 5, 1, 7, 41},
    {"200 mid-row start a fresh row first", 10, 200, false, 6, 1, 8, 41},
    {"empty text at W + 1 stays", 81, 0, false, 5, 81, 5, 81},
    {"empty line at W + 1 goes down one row only", 81, 0, true, 5, 81, 6, 1},
};

TEST_F(ConsoleModelTest, FitRule) {
  for (const FitCase& fit : kFitCases) {
    StartConsoleWithoutTerminal(25, 80, false);
    MoveCursor(5, 1);
    // The column is reached by printing because MoveCursor refuses column 81, which some cases
    // start from.
    if (fit.start_column > 1)
      PrintText(std::string(static_cast<size_t>(fit.start_column - 1), '-'));
    ASSERT_EQ(TheScreen().column, fit.start_column) << fit.name;
    std::string text(static_cast<size_t>(fit.length), 'x');
    // The marked first character tells where the text began, which the end position alone would
    // not show.
    if (!text.empty()) text[0] = 'F';
    if (fit.with_line_end) {
      PrintLine(text);
    } else {
      PrintText(text);
    }
    ExpectPosition(fit.end_row, fit.end_column);
    if (fit.length > 0) {
      EXPECT_EQ(TheScreen().grid.At(fit.text_row, fit.text_column).character, 'F') << fit.name;
    }
    // These cases moved to a fresh row before printing. Row 5 must hold just the dashes, so no
    // part of the text was split onto it.
    if (fit.text_row == 6 && fit.start_column > 1) {
      EXPECT_EQ(RowText(5), std::string(static_cast<size_t>(fit.start_column - 1), '-'))
          << fit.name << ": the row left behind keeps only what was on it";
    }
  }
}

TEST_F(ConsoleModelTest, TextInOnePieceAndCharacterByCharacterGiveTheSameCells) {
  SetColours(14, 0);
  MoveCursor(3, 75);
  PrintText("abc");  // fits: one piece
  // At column 78 three characters would still fit, so it is the control code that forces the slow
  // path. The d lands in column 78, code 29 steps back, and the e overwrites it, leaving the
  // position at column 79.
  PrintText(
      "d\x1d"
      "e");  // a control code: one by one
  EXPECT_EQ(RowText(3), std::string(74, ' ') + "abce");
  EXPECT_EQ(AttributeAt(3, 75), 14);
  EXPECT_EQ(AttributeAt(3, 78), 14);
  // Column 79 was never written, so it keeps the attribute of the fresh model.
  EXPECT_EQ(AttributeAt(3, 79), 7);
  ExpectPosition(3, 79);
}

TEST_F(ConsoleModelTest, LineEndOnTheViewportBottomScrollsOnlyTheViewport) {
  FillRows();
  SetViewport(11, 19);
  SetColours(12, 0);
  MoveCursor(19, 1);
  PrintLine("");
  ExpectRowsUnchanged(1, 10);
  ExpectRowsUnchanged(20, 25);
  // Each viewport row now shows the text of the row below it: row 11 holds "row 12" and row 18
  // holds "row 19".
  for (int row = 11; row <= 18; ++row) EXPECT_EQ(RowText(row), "row " + std::to_string(row + 1));
  EXPECT_EQ(RowText(19), "");
  // The row that scrolls in takes the current colours, 12 on 0, and not those of the text that
  // stood there.
  for (int column = 1; column <= 80; ++column) EXPECT_EQ(AttributeAt(19, column), 12);
  ExpectPosition(19, 1);
}

TEST_F(ConsoleModelTest, LineEndsOutsideTheViewport) {
  FillRows();
  SetViewport(11, 19);
  MoveCursor(25, 5);
  PrintLine("");  // from row H: to the viewport's bottom row, which scrolls
  ExpectPosition(19, 1);
  EXPECT_EQ(RowText(18), "row 19");
  EXPECT_EQ(RowText(19), "");
  ExpectRowsUnchanged(20, 25);

  SetViewport(3, 5);
  MoveCursor(5, 1);
  PrintText(std::string(80, 'a'));
  // After 80 characters the column is 81 and the room is 0, so the fit rule gives the line end
  // before the b is written. On row 5, the viewport's bottom, that scrolls the row of a's up to
  // row 4.
  PrintText("b");  // wrap at the bottom row scrolls
  ExpectPosition(5, 2);
  EXPECT_EQ(RowText(4), std::string(80, 'a'));
  EXPECT_EQ(RowText(5), "b");
}

TEST_F(ConsoleModelTest, LineEndBelowAndAboveTheViewportMovesDownWithoutScrolling) {
  FillRows();
  SetViewport(11, 19);
  MoveCursor(25, 1);
  PrintLine("");
  // Row 19 becomes the position; from row 20 (reached by the display's own
  // output) the row moves on towards H.
  TheScreen().row = 21;
  PrintLine("");
  ExpectPosition(22, 1);
  ExpectRowsUnchanged(20, 25);
  ExpectRowsUnchanged(1, 10);
}

TEST_F(ConsoleModelTest, ClearWithASmallViewportBlanksItAndTheLastRow) {
  FillRows();
  SetViewport(12, 22);
  SetColours(3, 0);
  ClearScreen();
  ExpectRowsUnchanged(1, 11);
  ExpectRowsUnchanged(23, 24);
  // Rows 12, 17 and 22 are the top, middle and bottom of the viewport, and row 25 is the last row.
  // Column 80 shows that the blanks reach the right edge in the new colour.
  for (int row : {12, 17, 22, 25}) {
    EXPECT_EQ(RowText(row), "") << row;
    EXPECT_EQ(AttributeAt(row, 80), 3) << row;
  }
  ExpectPosition(12, 1);
  EXPECT_EQ(TheScreen().viewport_top, 12);
  EXPECT_EQ(TheScreen().attribute, 3);
}

TEST_F(ConsoleModelTest, SettingTheViewportMovesThePositionAndChangesNoCell) {
  FillRows();
  SetViewport(12, 22);
  ExpectPosition(12, 1);
  ExpectRowsUnchanged(1, 25);
  SetViewport(7, 7);  // one row, blanked at each scroll
  // The text is written on row 7 and its own line end then scrolls the single row away, so the row
  // reads empty while the position stays there.
  PrintLine("one");
  EXPECT_EQ(RowText(7), "");
  ExpectPosition(7, 1);
  // The viewport may take in the last row, although the default one stops at row 24.
  SetViewport(1, 25);
  EXPECT_EQ(TheScreen().viewport_bottom, 25);
}

TEST_F(ConsoleModelTest, MoveCursorAcceptsTheViewportAndTheLastRow) {
  SetViewport(11, 19);
  for (auto [row, column] : {std::pair{11, 1}, {19, 80}, {25, 1}, {25, 80}}) {
    MoveCursor(row, column);
    ExpectPosition(row, column);
  }
  // The loop ends at row 25, column 80, so one character puts the column at 81.
  PrintText(std::string(1, 'z'));
  MoveCursor(11, 3);  // from W + 1 as well
  ExpectPosition(11, 3);
}

TEST_F(ConsoleModelTest, OutOfRangeArgumentsStopWithError5AndChangeNothing) {
  FillRows();
  SetViewport(11, 19);
  SetColours(14, 0);
  MoveCursor(15, 7);
  // With the viewport at 11 to 19, rows 10 and 20 are its nearest neighbours outside and row 24
  // lies just above the permitted last row. 281 is 256 + 25: cut down to a byte it would pass as
  // row 25.
  const std::pair<int, int> bad_moves[] = {{8, 1},  {10, 1},  {20, 1},  {24, 1},
                                           {0, 1},  {26, 1},  {15, 0},  {15, 81},
                                           {-1, 1}, {15, -1}, {281, 1}, {15, 256}};
  for (auto [row, column] : bad_moves) {
    ExpectIllegalCall([&] { MoveCursor(row, column); },
                      "MoveCursor " + std::to_string(row) + "," + std::to_string(column));
  }
  // 32 and 16 are the first values past each range. 256 would become colour 0 if it were cut down
  // to a byte.
  const std::pair<int, int> bad_colours[] = {{32, 0}, {7, 16},  {-1, 0},
                                             {0, -1}, {256, 0}, {288, 0}};
  for (auto [foreground, background] : bad_colours) {
    ExpectIllegalCall(
        [&] { SetColours(foreground, background); },
        "SetColours " + std::to_string(foreground) + "," + std::to_string(background));
  }
  const std::pair<int, int> bad_viewports[] = {{0, 5}, {6, 5}, {1, 26}, {-1, 3}, {26, 26}};
  for (auto [top, bottom] : bad_viewports) {
    ExpectIllegalCall([&] { SetViewport(top, bottom); },
                      "SetViewport " + std::to_string(top) + "," + std::to_string(bottom));
  }
  for (int code : {-1, 256, 1000}) {
    ExpectIllegalCall([&] { CharText(code); }, "CharText " + std::to_string(code));
  }
}

// Comes back to Require, which must then abort by itself.
void ReturningStop(std::source_location) {}

// A program that registers no stop, or one that returns, must still never
// let an operation go on out of range.
TEST_F(ConsoleModelTest, WithoutAStopThatEndsTheCallAnIllegalCallAborts) {
  // The null pointer puts the default stop back in place of the throwing one that SetUp
  // registered.
  const std::pair<const char*, IllegalCallStop> stops[] = {{"none registered", nullptr},
                                                           {"one that returns", ReturningStop}};
  for (auto [name, stop] : stops) {
    // The statement runs in a child process, so neither the abort nor the changed stop reaches the
    // test itself. Row 0 is a valid byte and fails at the viewport check.
    EXPECT_DEATH(
        {
          SetIllegalCallStop(stop);
          MoveCursor(0, 1);
        },
        "out of range at .*console\\.cc")
        << name;
  }
}

TEST_F(ConsoleModelTest, ColoursMakeTheAttribute) {
  struct ColourCase {
    int foreground, background, attribute;
  };
  // 31 on 0 is 128 + 15 = 143, and 7 on 9 is 16 + 7 = 23 because the background counts modulo 8.
  // For the same reason 0 on 8 gives 0.
  const ColourCase cases[] = {{15, 0, 15},  {3, 0, 3},    {11, 0, 11}, {31, 0, 143}, {7, 9, 23},
                              {16, 0, 128}, {7, 15, 119}, {0, 8, 0},   {20, 6, 228}};
  for (const ColourCase& c : cases) {
    SetColours(c.foreground, c.background);
    EXPECT_EQ(TheScreen().attribute, c.attribute) << c.foreground << " on " << c.background;
    EXPECT_EQ(TheScreen().foreground, c.foreground);
    // The background is stored as given: 9 stays 9 although the attribute holds only 1 for it.
    EXPECT_EQ(TheScreen().background, c.background);
  }
  SetColours(7, 0);
  MoveCursor(1, 1);
  PrintText("a");
  SetColours(12, 0);
  EXPECT_EQ(AttributeAt(1, 1), 7) << "cells already written keep their attribute";
}

TEST_F(ConsoleModelTest, CharTextIsOneByte) {
  EXPECT_EQ(CharText(205), "\xCD");
  // Byte 0 is a text of length one and not an empty text.
  EXPECT_EQ(CharText(0), std::string(1, '\0'));
  EXPECT_EQ(CharText(255).size(), 1u);
}

struct ControlCase {
  const char* name;
  int row, column;  // start, inside viewport rows 5 to 10
  std::string text;
  int end_row, end_column;
};

// A start column of 81 stands for a full row whose wrap is still waiting. Row 25 lies outside the
// viewport of 5 to 10, so the moves tested from there must leave the position alone.
const ControlCase kControlCases[] = {
    {"tab to the next stop", 6, 1, "\t", 6, 9},
    {"tab from a stop writes a whole stop", 6, 9, "\t", 6, 17},
    {"tab near the end stops at W + 1", 6, 78, "\t", 6, 81},
    {"tab from W + 1 wraps first", 6, 81, "\t", 7, 9},
    {"tab at W + 1 on the bottom row scrolls", 10, 81, "\t", 10, 9},
    {"bell leaves the position", 6, 40, "\a", 6, 40},
    {"11 to the viewport's top row", 8, 40, "\v", 5, 1},
    {"line feed is a line end", 8, 40, "\n", 9, 1},
    {"right inside a row", 6, 40, "\x1c", 6, 41},
    {"right from column W to the next row", 6, 80, "\x1c", 7, 1},
    {"right from W + 1 to the next row", 6, 81, "\x1c", 7, 1},
    {"right on the bottom row stays", 10, 80, "\x1c", 10, 80},
    {"right below the viewport stays", 25, 80, "\x1c", 25, 80},
    {"left inside a row", 6, 40, "\x1d", 6, 39},
    {"left from W + 1", 6, 81, "\x1d", 6, 80},
    {"left from column 1 to the row above", 6, 1, "\x1d", 5, 80},
    {"left on the top row stays", 5, 1, "\x1d", 5, 1},
    {"up", 7, 30, "\x1e", 6, 30},
    {"up on the top row stays", 5, 30, "\x1e", 5, 30},
    {"up below the viewport stays", 25, 30, "\x1e", 25, 30},
    {"down", 7, 30, "\x1f", 8, 30},
    {"down on the bottom row stays", 10, 30, "\x1f", 10, 30},
};

TEST_F(ConsoleModelTest, ControlCodesMoveThePrintPosition) {
  for (const ControlCase& c : kControlCases) {
    StartConsoleWithoutTerminal(25, 80, false);
    // Set again for each case, because the restart above brings back the default viewport.
    SetViewport(5, 10);
    if (c.column > 80) {
      // W + 1 inside one text: as a text of its own the fit rule would
      // start a fresh row first.
      MoveCursor(c.row, 1);
      // The 81 characters start at column 1, so the fit rule adds no line end and the control code
      // meets column 81.
      PrintText(std::string(80, '-') + c.text);
    } else {
      MoveCursor(c.row, c.column);
      PrintText(c.text);
    }
    EXPECT_EQ(TheScreen().row, c.end_row) << c.name;
    EXPECT_EQ(TheScreen().column, c.end_column) << c.name;
  }
}

TEST_F(ConsoleModelTest, TabWritesBlanksAndOtherLowCodesArePrintable) {
  MoveCursor(2, 1);
  PrintText("a\tb");
  // The tab after the a fills columns 2 to 8, so the b lands in column 9.
  EXPECT_EQ(RowText(2), "a       b");
  MoveCursor(3, 1);
  // Codes 8, 14 and 27 border the control ranges 9 to 13 and 28 to 31 from outside. The length is
  // given because the text ends in a zero byte, which would otherwise be lost.
  PrintText(std::string("\x01\x08\x1b\x0e\x00", 5));
  EXPECT_EQ(RowText(3), std::string("\x01\x08\x1b\x0e\x00", 5));
  ExpectPosition(3, 6);
}

TEST_F(ConsoleModelTest, FormFeedInTextClearsTheViewport) {
  FillRows();
  SetViewport(3, 4);
  MoveCursor(4, 1);
  // The x goes to row 4 and is cleared with it. The form feed also moves the position to row 3,
  // where the y is printed.
  PrintText("x\fy");
  ExpectRowsUnchanged(1, 2);
  EXPECT_EQ(RowText(3), "y");
  EXPECT_EQ(RowText(4), "");
  EXPECT_EQ(RowText(25), "");
  ExpectRowsUnchanged(5, 24);
}

TEST_F(ConsoleModelTest, SystemOutputLineEndsFollowTheReportRows) {
  MoveCursor(10, 1);
  // CR only returns to column 1 and LF goes down, so each pair moves one row: the first leaves row
  // 10 empty, and the four pairs end on row 14.
  WriteThroughSystem("\r\nFile not found\r\n\r\nHit any key\r\n");
  EXPECT_EQ(RowText(10), "");
  EXPECT_EQ(RowText(11), "File not found");
  EXPECT_EQ(RowText(12), "");
  EXPECT_EQ(RowText(13), "Hit any key");
  ExpectPosition(14, 1);
}

TEST_F(ConsoleModelTest, SystemOutputOnTheViewportBottomKeepsEveryLineVisible) {
  FillRows();
  SetViewport(11, 19);
  MoveCursor(19, 1);
  // Overwrites the text of row 19, and its line end scrolls the new text to row 18.
  PrintLine("row 19 last");
  WriteThroughSystem("\r\nReport\r\n\r\nPrompt\r\n");
  // The four line feeds of the report scroll four rows more, from 18 to 14. Row 15 is empty
  // because the report begins with a line end.
  EXPECT_EQ(RowText(14), "row 19 last");
  EXPECT_EQ(RowText(15), "");
  EXPECT_EQ(RowText(16), "Report");
  EXPECT_EQ(RowText(17), "");
  EXPECT_EQ(RowText(18), "Prompt");
  EXPECT_EQ(RowText(19), "");
  ExpectRowsUnchanged(20, 25);
  ExpectPosition(19, 1);
}

}  // namespace
