// The writer's bytes: what a terminal receives for a model and a shadow.
#include "console/tty.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

Grid SmallGrid() {
  Grid grid;
  grid.Resize(2, 3, Cell{' ', 7});
  return grid;
}

// A terminal fed with the writer's bytes, to see what it would show.
class Emulator {
 public:
  // UTF-8 mode matches what the writer sends, and the screen is reset before the first cell is
  // read.
  Emulator(int rows, int columns) : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    vterm_screen_reset(vterm_obtain_screen(vt_), 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < rows_; ++row) {
      std::string text;
      for (int column = 0; column < columns_; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vterm_obtain_screen(vt_), VTermPos{row, column}, &cell);
        // An erased cell holds 0 and counts as a blank, so erased and drawn blanks compare equal.
        // Colours are not compared.
        text += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
      }
      rows.push_back(text);
    }
    return rows;
  }

 private:
  int rows_, columns_;
  VTerm* vt_;
};

// The model in the form Emulator::Rows gives; Grid counts from 1, libvterm from 0.
std::vector<std::string> RowsOf(const Grid& grid) {
  std::vector<std::string> rows;
  for (int row = 1; row <= grid.rows; ++row) {
    std::string text;
    for (int column = 1; column <= grid.columns; ++column) {
      text += static_cast<char>(grid.At(row, column).character);
    }
    rows.push_back(text);
  }
  return rows;
}

void FillRow(Grid& grid, int row, char letter) {
  for (int column = 1; column <= grid.columns; ++column)
    grid.At(row, column) = Cell{static_cast<uint8_t>(letter), 7};
}

// Seven rows of forty, each of its own letter, so that a moved row shows.
Grid LetteredGrid() {
  // Row 1 is all 'b', row 7 all 'h'. At forty columns a one-line scroll costs 16 + 40 = 56,
  // against 200 for redrawing a five-row band.
  Grid grid;
  grid.Resize(7, 40, Cell{' ', 7});
  for (int row = 1; row <= grid.rows; ++row) FillRow(grid, row, static_cast<char>('a' + row));
  return grid;
}

TEST(TtyTest, SgrForTheSixteenColoursTheBackgroundsAndBlink) {
  struct SgrCase {
    uint8_t attribute;
    const char* sgr;
  };
  // 0x4E has foreground 14, so 90 + 3 = 93, and background 4, so 40 + 1 = 41. In 143 the top bit
  // adds only the 5 for blink; the background stays 40.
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
  // The empty shadow differs in size from the model, so every cell starts unknown. One move per
  // row is enough, as the shadow's cursor follows each character, and the blanks opening row 2
  // still have row 1's last colours.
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
  // Column 4 is W + 1 here: the move goes to column 3 and z is written again, without colours, as
  // 7 was the last attribute sent.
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
  // Has to come before the cell changes, which compare with the shifted shadow: row 1 then matches
  // and stays unsent, while row 2 is unknown and its three blanks are sent.
  AppendScrollUp(1, shadow, out);
  AppendCellChanges(model, shadow, out);
  EXPECT_EQ(out, "\x1b[2;1H\n\x1b[2;1H   ");
}

TEST(TtyTest, AViewportScrollMovesTheBandOnTheTerminalAndDrawsOnlyTheNewRows) {
  struct ScrollCase {
    const char* why;
    int top, bottom;
    int lines;  // 0: the band's rows are written over in place
    // What the output has to begin with, or null when no scroll is expected.
    const char* region;
  };
  const ScrollCase cases[] = {
      {"one line, band inside the screen", 2, 6, 1, "\x1b[2;6r\x1b[6;1H\n\x1b[r"},
      {"two lines before one flush", 2, 6, 2, "\x1b[2;6r\x1b[6;1H\n\n\x1b[r"},
      {"band from the first row", 1, 6, 1, "\x1b[1;6r\x1b[6;1H\n\x1b[r"},
      {"rows written over, nothing moved", 2, 6, 0, nullptr},
  };
  for (const ScrollCase& c : cases) {
    Grid model = LetteredGrid();
    TtyShadow shadow;
    std::string out;
    AppendCellChanges(model, shadow, out);
    Emulator terminal(model.rows, model.columns);
    terminal.Feed(out);

    for (int i = 0; i < c.lines; ++i) model.ScrollUp(c.top, c.bottom, Cell{' ', 7});
    // With new letters no shift matches: scrolling n lines costs 16 + 40n + 40(5 - n) = 216
    // against 200 for plain drawing, so no scroll is sent.
    if (c.lines == 0) {
      for (int row = c.top; row <= c.bottom; ++row)
        FillRow(model, row, static_cast<char>('A' + row));
    }
    FillRow(model, c.bottom, 'z');
    // Copied before AppendBandScroll changes the shadow, to get the bytes of a redraw without a
    // scroll.
    TtyShadow redrawn = shadow;
    std::string redraw;
    AppendCellChanges(model, redrawn, redraw);
    out.clear();
    AppendBandScroll(model, c.top, c.bottom, shadow, out);
    AppendCellChanges(model, shadow, out);
    terminal.Feed(out);

    EXPECT_EQ(terminal.Rows(), RowsOf(model)) << c.why;
    if (c.region != nullptr) {
      EXPECT_EQ(out.rfind(c.region, 0), 0u) << c.why;
      EXPECT_LT(out.size(), redraw.size()) << c.why;
    } else {
      EXPECT_EQ(out, redraw) << c.why;
    }
  }
}

// What a terminal of rows by columns shows of the model: its top left part,
// blanks beyond it.
std::vector<std::string> Clipped(const Grid& model, int rows, int columns) {
  std::vector<std::string> shown;
  for (int row = 1; row <= rows; ++row) {
    // For 9 by 50, rows 8 and 9 start empty and become blanks; for 5 by 20 the forty letters are
    // cut to twenty.
    std::string text = row <= model.rows ? RowsOf(model)[row - 1] : std::string();
    text.resize(static_cast<size_t>(std::min(columns, model.columns)), ' ');
    text.resize(static_cast<size_t>(columns), ' ');
    shown.push_back(text);
  }
  return shown;
}

TEST(TtyTest, AfterAResizeTheTerminalShowsTheModelClippedAndStaysRightAsItChanges) {
  // The height decides what AppendScrollUp does: at 7 rows it sends a line feed, at 5 or 9 it
  // marks every cell unknown.
  const struct { int rows, columns; } sizes[] = {{5, 20}, {7, 40}, {9, 50}, {7, 25}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns));
    Grid model = LetteredGrid();
    TtyShadow shadow;
    std::string out;
    AppendCellChanges(model, shadow, out);
    Emulator terminal(size.rows, size.columns);
    // The first text is 41 characters long, so at 50 columns its last letter lies beyond the model
    // and only the repaint's erase removes it.
    terminal.Feed("what the terminal made of the old picture\r\n\x1b[3;1Hjunk");

    out.clear();
    AppendRepaint(size.rows, size.columns, model, shadow, out);
    terminal.Feed(out);
    EXPECT_EQ(terminal.Rows(), Clipped(model, size.rows, size.columns));

    // The display's own output scrolls the whole screen, then the viewport
    // scrolls, then the cursor goes past the last column.
    model.ScrollUp(1, 7, Cell{' ', 7});
    FillRow(model, 7, 'y');
    out.clear();
    AppendScrollUp(1, shadow, out);
    AppendCellChanges(model, shadow, out);
    model.ScrollUp(2, 6, Cell{' ', 7});
    FillRow(model, 6, 'z');
    // At 5 rows the band's bottom is off the terminal, so no scroll is sent and the cell changes
    // do all the work.
    AppendBandScroll(model, 2, 6, shadow, out);
    AppendCellChanges(model, shadow, out);
    // Writes the cell at row 7, column 40 again where the terminal has it; at 5 by 20 and 7 by 25
    // the cursor only moves to the bottom right corner.
    AppendCursorPlacement(model, 7, 41, shadow, out);
    terminal.Feed(out);
    EXPECT_EQ(terminal.Rows(), Clipped(model, size.rows, size.columns));
  }
}

}  // namespace
