#include "console/tty.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <string_view>

#include "console/cp437.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace {

// The PC's colour order (blue first) against ANSI's (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int32_t Shown(Cell cell) {
  return cell.character | (cell.attribute << 8);
}

size_t Index(const TtyShadow& shadow, int row, int column) {
  return static_cast<size_t>((row - 1) * shadow.columns + (column - 1));
}

// Whether the shadow's row shows the model's row as it is now.
bool RowUpToDate(const Grid& model, const TtyShadow& shadow, int row) {
  const uint64_t version = model.RowVersion(row);
  return version != 0 && static_cast<size_t>(row) <= shadow.drawn_versions.size() &&
         shadow.drawn_versions[row - 1] == version;
}

// Rows of the shadow changed other than by drawing the model into them.
void ForgetDrawnRows(TtyShadow& shadow, int first, int last) {
  for (int row = std::max(first, 1);
       row <= last && static_cast<size_t>(row) <= shadow.drawn_versions.size(); ++row) {
    shadow.drawn_versions[row - 1] = 0;
  }
}

// The part of the model that the terminal has room for.
int VisibleRows(const Grid& model, const TtyShadow& shadow) {
  return shadow.terminal_rows > 0 ? std::min(model.rows, shadow.terminal_rows) : model.rows;
}
int VisibleColumns(const Grid& model, const TtyShadow& shadow) {
  return shadow.terminal_columns > 0 ? std::min(model.columns, shadow.terminal_columns)
                                     : model.columns;
}

void AppendNumber(int number, std::string& out) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// Without temporary strings: a flush makes a move for nearly every change.
void AppendMove(int row, int column, std::string& out) {
  out += "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(column, out);
  out += 'H';
}

void AppendCell(const Grid& model, int row, int column, TtyShadow& shadow, std::string& out) {
  if (shadow.cursor_row != row || shadow.cursor_column != column) AppendMove(row, column, out);
  const Cell cell = model.At(row, column);
  if (shadow.attribute != cell.attribute) {
    out += SgrFor(cell.attribute);
    shadow.attribute = cell.attribute;
  }
  out += Cp437Utf8(cell.character);
  shadow.shown[Index(shadow, row, column)] = Shown(cell);
  shadow.cursor_row = row;
  shadow.cursor_column = column + 1;
}

// Cells of model rows first to last that differ from the shadow's rows
// `shift` further down; the count stops at `enough`, past which the caller
// has no use for it.
int DifferingCells(const Grid& model, const TtyShadow& shadow, int first, int last, int shift,
                   int enough = INT_MAX) {
  int count = 0;
  const int columns = VisibleColumns(model, shadow);
  for (int row = first; row <= last && count < enough; ++row) {
    if (shift == 0 && RowUpToDate(model, shadow, row)) continue;
    for (int column = 1; column <= columns; ++column) {
      if (shadow.shown[Index(shadow, row + shift, column)] != Shown(model.At(row, column))) ++count;
    }
  }
  return count;
}

bool BandIsOneCell(const Grid& model, int top, int bottom) {
  const Cell first = model.At(top, 1);
  for (int row = top; row <= bottom; ++row) {
    for (int column = 1; column <= model.columns; ++column) {
      if (model.At(row, column) != first) return false;
    }
  }
  return true;
}

// The bytes of a scroll besides its line feeds: the region, the move to its
// bottom row and the region's reset.
constexpr int kBandScrollBytes = 16;

bool g_scrolled_away = false;
std::string g_pending;
// Sent after everything else in the next flush.
std::string g_pending_last;

// Stream mode's printed text goes out before the display is brought up to
// date, as it did when each character was written at once.
void SendHeldStream(Screen& screen) {
  if (screen.stream_pending.empty()) return;
  WriteFully(screen.stream_fd, screen.stream_pending);
  screen.stream_pending.clear();
}

// A clear of the whole screen costs one erase instead of a blank for each
// cell, where the terminal fills erased cells in the current background:
// the attribute of the blanks is set first, and cells written since are
// drawn again.  Blinking blanks are left to the cells, as an erase does not
// blink them.
void AppendEraseWhenCheaper(const Grid& model, TtyShadow& shadow, std::string& out) {
  if (!TheTerminal().erases_in_current_background) return;
  if (shadow.rows != model.rows || shadow.columns != model.columns) return;
  const bool terminal_as_model =
      shadow.terminal_rows == 0 ||
      (shadow.terminal_rows == model.rows && shadow.terminal_columns == model.columns);
  if (!terminal_as_model) return;
  int differing = 0;
  std::array<int, 128> blanks{};
  for (int row = 1; row <= model.rows; ++row) {
    for (int column = 1; column <= model.columns; ++column) {
      const Cell cell = model.At(row, column);
      if (shadow.shown[Index(shadow, row, column)] != Shown(cell)) ++differing;
      if (cell.character == ' ' && cell.attribute < 128) ++blanks[cell.attribute];
    }
  }
  const auto most = std::max_element(blanks.begin(), blanks.end());
  const int redrawn = model.rows * model.columns - *most;
  // A row's worth of cells pays for the erase and the moves it adds.
  if (redrawn + model.columns >= differing) return;
  const auto attribute = static_cast<uint8_t>(most - blanks.begin());
  if (shadow.attribute != attribute) {
    out += SgrFor(attribute);
    shadow.attribute = attribute;
  }
  out += "\x1b[H\x1b[J";  // home, then erase to the end
  std::fill(shadow.shown.begin(), shadow.shown.end(), Shown(Cell{' ', attribute}));
  ForgetDrawnRows(shadow, 1, shadow.rows);
  shadow.cursor_row = 0;
}

void UpdateSignalCursor(const Screen& screen) {
  std::string bytes;
  AppendMove(screen.row, std::min(screen.column, screen.width), bytes);
  SetCursorRestoreBytes(bytes);
}

// The user's earlier output goes into the terminal's scrollback rather than
// under our first clear.
void ScrollAwayEarlierContent(const Screen& screen, TtyShadow& shadow, std::string& out) {
  out += "\x1b[0m";
  AppendMove(screen.height, 1, out);
  out.append(static_cast<size_t>(screen.height), '\n');
  shadow.Forget(screen.height, screen.width);
  g_scrolled_away = true;
}

// Acted on here, never in the signal handler.  Scrolls still pending were
// worked out for the old picture; the repaint makes them moot.
void RepaintWhenResized(int fd, const Screen& screen, std::string& out) {
  int rows = 0;
  int columns = 0;
  if (!TakeResize() || !TerminalSize(fd, rows, columns)) return;
  TtyShadow& shadow = TheShadow();
  if (!g_scrolled_away) {
    // The first flush draws every cell anyway.
    shadow.terminal_rows = rows;
    shadow.terminal_columns = columns;
    return;
  }
  out.clear();
  AppendCursorVisibility(false, shadow, out);
  AppendRepaint(rows, columns, screen.grid, shadow, out);
}

void AppendModelChanges(Screen& screen, std::string& out) {
  TtyShadow& shadow = TheShadow();
  if (!g_scrolled_away) ScrollAwayEarlierContent(screen, shadow, out);
  std::string cells;
  // Looking costs a pass over every cell; in most flushes a line changed.
  if (screen.changed_wholesale) AppendEraseWhenCheaper(screen.grid, shadow, cells);
  screen.changed_wholesale = false;
  AppendBandScroll(screen.grid, screen.viewport_top, screen.viewport_bottom, shadow, cells);
  AppendCellChanges(screen.grid, shadow, cells);
  if (!cells.empty() && shadow.cursor_visible != 0) {
    // Drawing moves the cursor; hidden, it does not flicker across the screen.
    AppendCursorVisibility(false, shadow, out);
  }
  out += cells;
  out.append(static_cast<size_t>(screen.pending_bells), '\a');
  screen.pending_bells = 0;
}

}  // namespace

void TtyShadow::Forget(int row_count, int column_count) {
  rows = row_count;
  columns = column_count;
  shown.assign(static_cast<size_t>(rows * columns), kUnknown);
  drawn_versions.assign(static_cast<size_t>(rows), 0);
  attribute = -1;
  cursor_row = 0;
  cursor_column = 0;
  cursor_visible = -1;
}

std::string SgrFor(uint8_t attribute) {
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7]);
  sgr += ';';
  sgr += std::to_string(40 + kAnsiColour[background]);
  if (attribute & 128) sgr += ";5";
  sgr += 'm';
  return sgr;
}

void AppendCellChanges(const Grid& model, TtyShadow& shadow, std::string& out) {
  if (shadow.rows != model.rows || shadow.columns != model.columns) {
    shadow.Forget(model.rows, model.columns);
  }
  const int rows = VisibleRows(model, shadow);
  const int columns = VisibleColumns(model, shadow);
  if (shadow.drawn_versions.size() != static_cast<size_t>(shadow.rows)) {
    shadow.drawn_versions.assign(static_cast<size_t>(shadow.rows), 0);
  }
  for (int row = 1; row <= rows; ++row) {
    if (RowUpToDate(model, shadow, row)) continue;
    for (int column = 1; column <= columns; ++column) {
      if (shadow.shown[Index(shadow, row, column)] != Shown(model.At(row, column))) {
        AppendCell(model, row, column, shadow, out);
      }
    }
    shadow.drawn_versions[row - 1] = model.RowVersion(row);
  }
}

void AppendBandScroll(const Grid& model, int top, int bottom, TtyShadow& shadow, std::string& out) {
  if (shadow.rows != model.rows || shadow.columns != model.columns) return;
  if (top < 1 || bottom > VisibleRows(model, shadow) || bottom <= top) return;
  int best_lines = 0;
  int best_cost = DifferingCells(model, shadow, top, bottom, 0);
  // No scroll costs less than one row drawn whole: most flushes, which
  // change a line or less, need not try any.
  if (best_cost <= kBandScrollBytes + model.columns) return;
  // Nor onto a band of one cell, as a clear leaves it: the rows a scroll
  // brings in cost at least what drawing the rows it pushes out would.
  if (BandIsOneCell(model, top, bottom)) return;
  for (int lines = 1; lines <= bottom - top && best_cost > 0; ++lines) {
    // Rows that come in are drawn whole, so a longer scroll costs more
    // before any cell: once that alone is no cheaper, no longer one is.
    const int fixed = kBandScrollBytes + lines * model.columns;
    if (fixed >= best_cost) break;
    const int cost =
        fixed + DifferingCells(model, shadow, top, bottom - lines, lines, best_cost - fixed);
    if (cost < best_cost) {
      best_cost = cost;
      best_lines = lines;
    }
  }
  if (best_lines == 0) return;

  out += "\x1b[" + std::to_string(top) + ';' + std::to_string(bottom) + 'r';
  AppendMove(bottom, 1, out);
  out.append(static_cast<size_t>(best_lines), '\n');
  out += "\x1b[r";  // the whole screen again; the cursor goes home
  shadow.cursor_row = 0;
  const auto at = [&](int row) {
    return shadow.shown.begin() + static_cast<std::ptrdiff_t>(Index(shadow, row, 1));
  };
  std::move(at(top + best_lines), at(bottom + 1), at(top));
  std::fill(at(bottom - best_lines + 1), at(bottom + 1), TtyShadow::kUnknown);
  ForgetDrawnRows(shadow, top, bottom);
}

void AppendCursorPlacement(const Grid& model, int row, int column, TtyShadow& shadow,
                           std::string& out) {
  if (shadow.cursor_row == row && shadow.cursor_column == column) return;
  const int rows = VisibleRows(model, shadow);
  const int columns = VisibleColumns(model, shadow);
  if (row > rows || std::min(column, model.columns) > columns) {
    // Off a smaller terminal: as near as it goes, where it stands unknown.
    AppendMove(std::min(row, rows), std::min(column, columns), out);
    shadow.cursor_row = 0;
  } else if (column <= model.columns) {
    AppendMove(row, column, out);
    shadow.cursor_row = row;
    shadow.cursor_column = column;
  } else {
    shadow.cursor_row = 0;
    AppendCell(model, row, model.columns, shadow, out);
  }
}

void AppendCursorVisibility(bool visible, TtyShadow& shadow, std::string& out) {
  if (shadow.cursor_visible == (visible ? 1 : 0)) return;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  shadow.cursor_visible = visible ? 1 : 0;
}

void AppendScrollUp(int lines, TtyShadow& shadow, std::string& out) {
  if (lines <= 0 || shadow.rows == 0) return;
  if (shadow.terminal_rows > 0 && shadow.terminal_rows != shadow.rows) {
    std::fill(shadow.shown.begin(), shadow.shown.end(), TtyShadow::kUnknown);
    ForgetDrawnRows(shadow, 1, shadow.rows);
    shadow.cursor_row = 0;
    return;
  }
  if (lines > shadow.rows) lines = shadow.rows;
  AppendMove(shadow.rows, 1, out);
  out.append(static_cast<size_t>(lines), '\n');
  const auto moved = static_cast<std::ptrdiff_t>(lines * shadow.columns);
  shadow.shown.erase(shadow.shown.begin(), shadow.shown.begin() + moved);
  shadow.shown.insert(shadow.shown.end(), static_cast<size_t>(moved), TtyShadow::kUnknown);
  ForgetDrawnRows(shadow, 1, shadow.rows);
  shadow.cursor_row = 0;
}

void AppendRepaint(int terminal_rows, int terminal_columns, const Grid& model, TtyShadow& shadow,
                   std::string& out) {
  shadow.terminal_rows = terminal_rows;
  shadow.terminal_columns = terminal_columns;
  shadow.Forget(model.rows, model.columns);
  out += "\x1b[0m\x1b[r\x1b[H\x1b[J";
  AppendCellChanges(model, shadow, out);
}

TtyShadow& TheShadow() {
  static TtyShadow shadow;
  return shadow;
}

void ForgetDisplay() {
  TheShadow().Forget(0, 0);
  TheShadow().terminal_rows = 0;
  TheShadow().terminal_columns = 0;
  g_scrolled_away = false;
  g_pending.clear();
  g_pending_last.clear();
}

void FlushDisplay() {
  Screen& screen = TheScreen();
  SendHeldStream(screen);
  const int fd = TheTerminal().display_fd;
  if (!screen.has_display || fd < 0) {
    screen.pending_bells = 0;
    g_pending_last.clear();
    return;
  }
  std::string out;
  out.swap(g_pending);
  RepaintWhenResized(fd, screen, out);
  AppendModelChanges(screen, out);
  TtyShadow& shadow = TheShadow();
  if (screen.cursor_shown) {
    AppendCursorPlacement(screen.grid, screen.row, screen.column, shadow, out);
    AppendCursorVisibility(true, shadow, out);
  } else {
    AppendCursorVisibility(false, shadow, out);
  }
  out += g_pending_last;
  g_pending_last.clear();
  if (!out.empty()) WriteFully(fd, out);
  UpdateSignalCursor(screen);
}

void ScrollDisplay(int lines) {
  if (!TheScreen().has_display) return;
  AppendScrollUp(lines, TheShadow(), g_pending);
}

void SendAfterNextFlush(std::string_view bytes) {
  if (TheScreen().has_display) g_pending_last += bytes;
}

void FlushDisplayForExit() {
  Screen& screen = TheScreen();
  SendHeldStream(screen);
  const int fd = TheTerminal().display_fd;
  if (!screen.has_display || fd < 0) return;
  std::string out;
  out.swap(g_pending);
  RepaintWhenResized(fd, screen, out);
  AppendModelChanges(screen, out);
  TtyShadow& shadow = TheShadow();
  AppendCursorPlacement(screen.grid, screen.row, screen.column, shadow, out);
  g_pending_last.clear();  // the restore puts the cursor's shape back
  out += TerminalRestoreBytes();
  shadow.attribute = -1;
  shadow.cursor_visible = 1;
  WriteFully(fd, out);
}
