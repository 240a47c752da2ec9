// The screen while a command runs: its output goes through a terminal
// emulator that starts from the console's own cells and print position, and
// what the emulator shows becomes the model, cell by cell.
#include "console/command_screen.h"

#include <vterm.h>

#include <algorithm>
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
int g_emulators_started = 0;
int g_lines_scrolled_off = 0;
// A command that wrote nothing leaves the print position alone, even at
// column W + 1, which the emulator's cursor cannot express.
bool g_output_seen = false;
// The start of a UTF-8 character that a read of the command's output ended
// inside.
std::string g_unfinished;
// The end of what the command wrote, for the reason when it fails.
std::string g_output_tail;
constexpr size_t kTailKept = 400;

// Where the command's output stands in a control sequence (ESC [ ...),
// across reads.
enum class Sequence { kNone, kEscape, kParameters };
Sequence g_sequence = Sequence::kNone;
int g_separators = 0;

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

const VTermScreenCallbacks kCallbacks = {.bell = Bell, .sb_pushline = CountLineScrolledOff};

void Feed(std::string_view bytes) {
  vterm_input_write(g_emulator, bytes.data(), bytes.size());
}

// The first continuation byte a lead byte allows: no overlong forms, no
// surrogates, nothing past U+10FFFF.
struct Utf8Form {
  size_t length = 0;  // 0: no character begins with this byte
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
};

Utf8Form FormOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// U+0080 to U+009F: no glyph, and the emulator steps its cursor back over
// one, past the first column too, and writes the next character there,
// outside its screen.
bool IsC1Control(uint8_t lead, uint8_t next) {
  return lead == 0xC2 && next <= 0x9F;
}

// The emulator shows malformed UTF-8, and a character split across two
// writes, differently by where its writes begin.  So it gets whole, valid
// characters only: each malformed piece as U+FFFD, as a terminal shows it,
// no C1 control code, and the start of a character the bytes leave unfinished waits for the
// rest in g_unfinished.
std::string WholeCharacters(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string whole;
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    if (lead < 0x80) {
      whole += bytes[at++];
      continue;
    }
    const Utf8Form form = FormOf(lead);
    size_t taken = 1;
    while (taken < form.length && at + taken < bytes.size()) {
      const auto next = static_cast<uint8_t>(bytes[at + taken]);
      if (next < (taken == 1 ? form.low : 0x80) || next > (taken == 1 ? form.high : 0xBF)) break;
      ++taken;
    }
    if (taken == form.length) {
      if (!IsC1Control(lead, static_cast<uint8_t>(bytes[at + 1]))) whole += bytes.substr(at, taken);
    } else if (form.length > 0 && at + taken == bytes.size()) {
      g_unfinished = bytes.substr(at);
    } else {
      whole += kReplacement;
    }
    at += taken;
  }
  return whole;
}

// The emulator keeps sixteen parameters of a control sequence and writes
// any more over its own memory, which crashes the program: the parameters
// after the sixteenth are left out.  The states follow the emulator's.
std::string WithinParameterLimit(std::string_view bytes) {
  constexpr int kMostSeparators = 15;
  std::string kept;
  for (const char byte : bytes) {
    const auto c = static_cast<uint8_t>(byte);
    if (c == 0x1B) {
      g_sequence = Sequence::kEscape;
    } else if (c == 0x18 || c == 0x1A) {
      g_sequence = Sequence::kNone;  // a cancel
    } else if (g_sequence == Sequence::kEscape) {
      // Intermediates, control codes, DEL and bytes past ASCII leave an
      // escape going; "[" begins the parameters whatever came before.
      if (c == '[') {
        g_sequence = Sequence::kParameters;
        g_separators = 0;
      } else if (c >= 0x30 && c <= 0x7E) {
        g_sequence = Sequence::kNone;
      }
    } else if (g_sequence == Sequence::kParameters) {
      if (c == ';' || c == ':') ++g_separators;
      if (c >= 0x30 && c <= 0x3F && g_separators > kMostSeparators) continue;
      // An intermediate or final byte, or one past ASCII, ends the
      // parameters; control codes and DEL leave them going.
      if ((c >= 0x20 && c <= 0x2F) || (c >= 0x40 && c <= 0x7E) || c >= 0x80) {
        g_sequence = Sequence::kNone;
      }
    }
    kept += byte;
  }
  return kept;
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

// Only once the command writes to its terminal: most lines send their
// output elsewhere and never need it.  Nothing changes the model from the
// hand-over until then.
void StartEmulator(const Screen& s) {
  g_emulator = vterm_new(s.height, s.width);
  ++g_emulators_started;
  vterm_set_utf8(g_emulator, 1);
  VTermScreen* screen = vterm_obtain_screen(g_emulator);
  vterm_screen_set_callbacks(screen, &kCallbacks, nullptr);
  vterm_screen_reset(screen, 1);
  SeedEmulator(s);
}

void CopyEmulatorIntoModel() {
  VTermScreen* screen = vterm_obtain_screen(g_emulator);
  vterm_screen_flush_damage(screen);
  Screen& s = TheScreen();
  for (int row = 1; row <= s.height; ++row) {
    for (int column = 1; column <= s.width; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
      SetCell(row, column, CellOf(screen, cell));
    }
  }
  s.changed_wholesale = true;
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(g_emulator), &cursor);
  SetPrintPosition(cursor.row + 1, cursor.col + 1);
}

}  // namespace

int CommandEmulatorsStarted() {
  return g_emulators_started;
}

void HandOverScreen() {
  Screen& s = TheScreen();
  // What the run printed goes out before the command writes.
  if (s.mode == ConsoleMode::kStream) {
    FlushDisplay();
    return;
  }
  if (g_emulator != nullptr) vterm_free(g_emulator);
  g_emulator = nullptr;
  g_lines_scrolled_off = 0;
  g_output_seen = false;
  g_unfinished.clear();
  g_output_tail.clear();
  g_sequence = Sequence::kNone;

  if (s.has_display) {
    // The normal cursor of the text screen: a blinking underline.
    SendAfterNextFlush("\x1b[3 q");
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
  if (!TheScreen().handed_over || bytes.empty()) return;
  if (g_emulator == nullptr) StartEmulator(TheScreen());
  const std::string unfinished = std::move(g_unfinished);
  g_unfinished.clear();
  Feed(WithinParameterLimit(WholeCharacters(unfinished + std::string(bytes))));
  g_output_seen = true;
  g_output_tail += bytes;
  if (g_output_tail.size() > 2 * kTailKept)
    g_output_tail.erase(0, g_output_tail.size() - kTailKept);
  CopyEmulatorIntoModel();
  ScrollDisplay(g_lines_scrolled_off);
  g_lines_scrolled_off = 0;
  FlushDisplay();
}

std::string LastCommandOutput() {
  std::string text;
  for (size_t at = 0; at < g_output_tail.size(); ++at) {
    const char c = g_output_tail[at];
    if (c != '\x1b') {
      text += c;
      continue;
    }
    // ESC [ ... final, ESC ] ... BEL or ESC \, or ESC and one byte.
    const char kind = at + 1 < g_output_tail.size() ? g_output_tail[at + 1] : '\0';
    size_t end = at + 1;
    if (kind == '[') {
      end = at + 2;
      while (end < g_output_tail.size() &&
             !(g_output_tail[end] >= 0x40 && g_output_tail[end] <= 0x7e)) {
        ++end;
      }
    } else if (kind == ']') {
      end = g_output_tail.find_first_of("\a\x1b", at + 2);
      if (end != std::string::npos && g_output_tail[end] == '\x1b') ++end;
    }
    at = std::min(end, g_output_tail.size());
  }
  // Whole lines only, the last few.
  if (text.size() > kTailKept) {
    const size_t cut = text.find('\n', text.size() - kTailKept);
    text.erase(0, cut == std::string::npos ? text.size() - kTailKept : cut + 1);
  }
  return text;
}

void TakeBackScreen() {
  Screen& s = TheScreen();
  if (!s.handed_over) return;
  if (g_output_seen) CopyEmulatorIntoModel();
  if (g_emulator != nullptr) vterm_free(g_emulator);
  g_emulator = nullptr;
  s.handed_over = false;
  SetKeyboardQuiet();
  SetCursorShown(false);
  if (s.row > s.viewport_bottom) WriteLineEnd();
  FlushDisplay();
}
