#include "fuzz/display_viewer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <vector>

#include "console/cp437.h"
#include "console/terminal.h"
#include "console/tty.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/screen_facts.h"

namespace {

// The terminal numbers colours in ANSI order (red first), the PC blue first.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

VTerm* g_terminal = nullptr;
int g_display = -1;
off_t g_read_up_to = 0;
bool g_cursor_visible = true;

// A comparison looks at the rows that may have changed since the last one
// that found the two alike: those the terminal reports damaged, and those
// whose cells in the model differ from the model then.  Any other row is
// as it was found.  A look at every cell each time was a fifth of the work.
bool g_compared = false;
Screen g_compared_model;
std::vector<bool> g_damaged_rows;

int OnDamage(VTermRect rect, void*) {
  for (int row = std::max(rect.start_row, 0);
       row < rect.end_row && static_cast<size_t>(row) < g_damaged_rows.size(); ++row) {
    g_damaged_rows[static_cast<size_t>(row)] = true;
  }
  return 1;
}

int OnTermProp(VTermProp prop, VTermValue* value, void*) {
  if (prop == VTERM_PROP_CURSORVISIBLE) g_cursor_visible = value->boolean != 0;
  return 1;
}

// Without a moverect, the terminal reports a scroll as damage to the rows
// it moved.
const VTermScreenCallbacks kCallbacks = {.damage = OnDamage, .settermprop = OnTermProp};

bool RowChangedSinceCompared(const Screen& s, int row) {
  return !g_compared || g_damaged_rows[static_cast<size_t>(row - 1)] ||
         !RowsEqual(s, g_compared_model, row, row);
}

// In one piece: the emulator decodes a character split across two writes
// wrongly, and a piece of the file may end inside one.
void FeedNewBytes() {
  const off_t end = lseek(g_display, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(end - g_read_up_to), '\0');
  FUZZ_CHECK(pread(g_display, bytes.data(), bytes.size(), g_read_up_to) ==
             static_cast<ssize_t>(bytes.size()));
  vterm_input_write(g_terminal, bytes.data(), bytes.size());
  g_read_up_to = end;
}

// The colour a cell shows, as a PC colour number; -1 when no colour was
// ever sent for it.
int PcColourOf(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) return -1;
  return (colour.indexed.idx & 8) + kPcColour[colour.indexed.idx & 7];
}

std::string Where(const char* what, int row, int column) {
  return std::string(what) + " at row " + std::to_string(row) + ", column " +
         std::to_string(column);
}

}  // namespace

void AttachViewer() {
  if (g_display < 0) g_display = memfd_create("display", MFD_CLOEXEC);
  FUZZ_CHECK(g_display >= 0);
  FUZZ_CHECK(ftruncate(g_display, 0) == 0);
  FUZZ_CHECK(lseek(g_display, 0, SEEK_SET) == 0);
  g_read_up_to = 0;
  const Screen& s = TheScreen();
  g_compared = false;
  g_damaged_rows.assign(static_cast<size_t>(s.height), true);
  g_terminal = vterm_new(s.height, s.width);
  vterm_set_utf8(g_terminal, 1);
  VTermScreen* screen = vterm_obtain_screen(g_terminal);
  vterm_screen_set_callbacks(screen, &kCallbacks, nullptr);
  vterm_screen_reset(screen, 1);
  g_cursor_visible = true;
  UseDisplay(g_display, false);
  TheScreen().has_display = true;
  ForgetDisplay();
}

void DetachViewer() {
  UseDisplay(-1, false);
  vterm_free(g_terminal);
  g_terminal = nullptr;
}

std::string ViewerDifference(const Screen& s) {
  FeedNewBytes();
  // Until its first flush the console has not drawn: the terminal shows
  // what was there before.
  if (g_read_up_to == 0) return "";
  VTermScreen* screen = vterm_obtain_screen(g_terminal);
  vterm_screen_flush_damage(screen);
  for (int row = 1; row <= s.height; ++row) {
    if (!RowChangedSinceCompared(s, row)) continue;
    for (int column = 1; column <= s.width; ++column) {
      VTermScreenCell shown{};
      vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &shown);
      const Cell cell = s.grid.At(row, column);
      const char32_t glyph = shown.chars[0] == 0 ? U' ' : shown.chars[0];
      if (glyph != Cp437CodePoint(cell.character)) return Where("character", row, column);
      const int foreground = PcColourOf(shown.fg);
      const int background = PcColourOf(shown.bg);
      const int blink = shown.attrs.blink ? 128 : 0;
      if (foreground < 0 || background < 0 || background > 7 ||
          blink + 16 * background + foreground != cell.attribute) {
        return Where("attribute", row, column);
      }
    }
  }
  if (g_cursor_visible != s.cursor_shown) return "cursor visibility";
  if (s.cursor_shown) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(g_terminal), &cursor);
    // At column W + 1 the terminal waits to wrap on the last column.
    if (cursor.row != s.row - 1 || cursor.col != std::min(s.column, s.width) - 1) {
      return Where("cursor", cursor.row + 1, cursor.col + 1);
    }
  }
  g_compared = true;
  g_compared_model = s;
  std::fill(g_damaged_rows.begin(), g_damaged_rows.end(), false);
  return "";
}
