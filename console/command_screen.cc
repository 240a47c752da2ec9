// The screen while a command runs: its output goes through a terminal
// emulator that starts from the console's own cells and print position, and
// what the emulator shows becomes the model, cell by cell.
#include <vterm.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "console/screen_write.h"
#include "console/terminal.h"
#include "console/tty.h"

namespace {

VTerm* g_emulator = nullptr;
int g_lines_scrolled_off = 0;
// A command that wrote nothing leaves the print position alone, even at
// column W + 1, which the emulator's cursor cannot express.
bool g_output_seen = false;
// The emulator decodes a UTF-8 character split across two writes as two
// wrong ones, and a read of the command's output may end inside one: the
// start of an unfinished character waits for the rest.
std::string g_unfinished;

// The sixteen colours of the text screen, in the PC's order.
constexpr uint8_t kPalette[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};
// The emulator numbers colours in ANSI order (red first).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int NearestColour(uint8_t red, uint8_t green, uint8_t blue) {
  int best = 0;
  long best_distance = -1;
  for (int colour = 0; colour < 16; ++colour) {
    const long dr = red - kPalette[colour][0];
    const long dg = green - kPalette[colour][1];
    const long db = blue - kPalette[colour][2];
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = colour;
      best_distance = distance;
    }
  }
  return best;
}

int ColourOf(VTermScreen* screen, VTermColor colour, int default_colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return default_colour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    const int index = colour.indexed.idx;
    return (index & 8) + kPcColour[index & 7];
  }
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return NearestColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

Cell CellOf(VTermScreen* screen, const VTermScreenCell& cell) {
  int foreground = ColourOf(screen, cell.fg, 7);
  int background = ColourOf(screen, cell.bg, 0);
  if (cell.attrs.reverse) std::swap(foreground, background);
  const uint8_t character = cell.chars[0] == 0 ? ' ' : Cp437FromCodePoint(cell.chars[0]);
  const int attribute = (cell.attrs.blink ? 128 : 0) | ((background & 7) << 4) | foreground;
  return Cell{character, static_cast<uint8_t>(attribute)};
}

int CountLineScrolledOff(int, const VTermScreenCell*, void*) {
  ++g_lines_scrolled_off;
  return 1;
}

int Bell(void*) {
  RingBell();
  return 1;
}

const VTermScreenCallbacks kCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = nullptr,
    .bell = Bell,
    .resize = nullptr,
    .sb_pushline = CountLineScrolledOff,
    .sb_popline = nullptr,
};

void Feed(std::string_view bytes) {
  vterm_input_write(g_emulator, bytes.data(), bytes.size());
}

// How many of the last bytes begin a UTF-8 character not yet complete; the
// emulator also takes the old five- and six-byte forms.
size_t UnfinishedLength(std::string_view bytes) {
  for (size_t back = 1; back <= std::min<size_t>(bytes.size(), 5); ++back) {
    const auto c = static_cast<uint8_t>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t length = c >= 0xFE   ? 1
                          : c >= 0xFC ? 6
                          : c >= 0xF8 ? 5
                          : c >= 0xF0 ? 4
                          : c >= 0xE0 ? 3
                          : c >= 0xC0 ? 2
                                      : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The emulator starts as the screen is: every cell, then the cursor.
void SeedEmulator(const Screen& s) {
  TtyShadow fresh;
  std::string bytes;
  AppendCellChanges(s.grid, fresh, bytes);
  AppendCursorPlacement(s.grid, s.row, s.column, fresh, bytes);
  bytes += "\x1b[0m";
  Feed(bytes);
}

void CopyEmulatorIntoModel() {
  VTermScreen* screen = vterm_obtain_screen(g_emulator);
  vterm_screen_flush_damage(screen);
  const Screen& s = TheScreen();
  for (int row = 1; row <= s.height; ++row) {
    for (int column = 1; column <= s.width; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
      SetCell(row, column, CellOf(screen, cell));
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(g_emulator), &cursor);
  SetPrintPosition(cursor.row + 1, cursor.col + 1);
}

}  // namespace

void HandOverScreen() {
  Screen& s = TheScreen();
  if (s.mode == ConsoleMode::kStream) return;
  FlushDisplay();
  if (g_emulator != nullptr) vterm_free(g_emulator);
  g_emulator = vterm_new(s.height, s.width);
  vterm_set_utf8(g_emulator, 1);
  VTermScreen* screen = vterm_obtain_screen(g_emulator);
  vterm_screen_set_callbacks(screen, &kCallbacks, nullptr);
  vterm_screen_reset(screen, 1);
  SeedEmulator(s);
  g_lines_scrolled_off = 0;
  g_output_seen = false;
  g_unfinished.clear();

  if (s.has_display) {
    // The normal cursor of the text screen: a blinking underline.
    WriteFully(TheTerminal().display_fd, "\x1b[3 q");
    TheTerminal().cursor_shape_changed = true;
  }
  // Keys go to the command from the moment its cursor shows.
  SetKeyboardPassThrough();
  SetCursorShown(true);
  s.handed_over = true;
  FlushDisplay();
}

void ShowCommandOutput(std::string_view bytes) {
  if (TheScreen().mode == ConsoleMode::kStream) {
    // A command on a terminal of its own while the console streams (a
    // terminal too small for the screens): its output goes out as it came.
    WriteFully(TheScreen().stream_fd, bytes);
    return;
  }
  if (g_emulator == nullptr || bytes.empty()) return;
  std::string whole = g_unfinished + std::string(bytes);
  g_unfinished = whole.substr(whole.size() - UnfinishedLength(whole));
  whole.resize(whole.size() - g_unfinished.size());
  Feed(whole);
  g_output_seen = true;
  CopyEmulatorIntoModel();
  ScrollDisplay(g_lines_scrolled_off);
  g_lines_scrolled_off = 0;
  FlushDisplay();
}

void TakeBackScreen() {
  Screen& s = TheScreen();
  if (!s.handed_over) return;
  if (g_output_seen) CopyEmulatorIntoModel();
  vterm_free(g_emulator);
  g_emulator = nullptr;
  s.handed_over = false;
  SetKeyboardQuiet();
  SetCursorShown(false);
  if (s.row > s.viewport_bottom) WriteLineEnd();
  FlushDisplay();
}
