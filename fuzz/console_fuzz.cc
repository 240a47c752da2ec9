// Any sequence of console operations, with any bytes printed and any output
// of a command, keeps the console's rules: the print position inside the
// screen, the viewport inside rows 1 to H, invalid arguments refused with
// error 5 before anything changes, and nothing written outside the viewport
// except where the print position stood or on row H by a clear.  With a
// display attached, a terminal fed the console's bytes shows the model.
//
// Input: a flags byte (1 stream mode, 2 display, 4 a terminal that erases in
// the current background), a byte each for the size,
// then operations, each a byte and its arguments (see the switch below).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "fuzz/display_viewer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_stop.h"
#include "fuzz/screen_facts.h"
#include "host/run_time_errors.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool Done() const { return at == size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Arguments reach below 0 and above 255, where the checks lie.
  int Number() {
    const auto low = Byte();
    return static_cast<int16_t>(low | Byte() << 8);
  }
  std::string_view Text() {
    const size_t wanted = Byte();
    const size_t length = std::min(wanted, size - at);
    const std::string_view text(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return text;
  }
};

bool g_display = false;

// The run's stop ends the program; here an illegal call is an outcome the
// target checks.
[[noreturn]] void ThrowIllegalCall(std::source_location) {
  throw FuzzStop{kIllegalFunctionCall};
}

// Where printing in stream mode goes.
int StreamFile() {
  static const int fd = memfd_create("stream", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  return fd;
}
off_t g_stream_read = 0;

std::string NewStreamBytes() {
  const off_t end = lseek(StreamFile(), 0, SEEK_END);
  std::string bytes(static_cast<size_t>(end - g_stream_read), '\0');
  FUZZ_CHECK(pread(StreamFile(), bytes.data(), bytes.size(), g_stream_read) ==
             static_cast<ssize_t>(bytes.size()));
  g_stream_read = end;
  return bytes;
}

void CheckInvariants() {
  const Screen& s = TheScreen();
  FUZZ_CHECK(s.grid.rows == s.height && s.grid.columns == s.width);
  FUZZ_CHECK(s.grid.cells.size() == static_cast<size_t>(s.height * s.width));
  FUZZ_CHECK(s.row >= 1 && s.row <= s.height);
  FUZZ_CHECK(s.column >= 1 && s.column <= s.width + 1);
  FUZZ_CHECK(1 <= s.viewport_top && s.viewport_top <= s.viewport_bottom &&
             s.viewport_bottom <= s.height);
  FUZZ_CHECK(s.foreground >= 0 && s.foreground <= 31 && s.background >= 0 && s.background <= 15);
  FUZZ_CHECK(s.attribute == AttributeFor(s.foreground, s.background));
  FUZZ_CHECK(s.stream_column >= 1);
}

// A scan of the whole display per operation would take most of the time,
// so the display is compared around commands and at the end: libFuzzer
// tries the shorter inputs that end after any operation.
void CheckDisplay() {
  if (!g_display) return;
  const std::string difference = ViewerDifference(TheScreen());
  if (!difference.empty()) std::fprintf(stderr, "display differs: %s\n", difference.c_str());
  FUZZ_CHECK(difference.empty());
}

// The model as it stood, to judge an operation against.  Each caller keeps
// its own copy from one operation to the next: a fresh screen-sized copy
// each time was most of the allocation of a run, which the address
// sanitizer makes costly.
const Screen& Snapshot(Screen& kept) {
  kept = TheScreen();
  return kept;
}

// Runs an operation whose arguments the console must refuse, or accept;
// `before` is the model before it.
template <typename Operation>
bool Accepted(bool valid, const Screen& before, Operation operation) {
  try {
    operation();
  } catch (const FuzzStop& stop) {
    FUZZ_CHECK(!valid);
    FUZZ_CHECK(stop.error == kIllegalFunctionCall);
    FUZZ_CHECK(SameState(before, TheScreen()));
    return false;
  }
  FUZZ_CHECK(valid);
  return true;
}

bool IsByte(int value) {
  return value >= 0 && value <= 255;
}

// Rows outside the viewport that printing may write: from where the print
// position stood, line ends walk it down to the viewport or to row H, from
// which it goes to the viewport's bottom row.
bool MayWriteRow(const Screen& before, int row) {
  if (InViewport(before, row) || InViewport(before, before.row)) return InViewport(before, row);
  if (before.row < before.viewport_top) return row >= before.row && row < before.viewport_top;
  return row >= before.row;
}

// What printing changed on the screen, judged against the screen before.
// clears: a Ctrl-L may have blanked row H; returns: the print position may
// have gone back on its starting row.
void CheckPrintedCells(const Screen& before, bool clears, bool returns) {
  const Screen& after = TheScreen();
  for (int row = 1; row <= after.height; ++row) {
    if (RowsEqual(before, after, row, row) || InViewport(before, row)) continue;
    if (clears && row == after.height) continue;
    FUZZ_CHECK(MayWriteRow(before, row));
    if (row != before.row || returns) continue;
    for (int column = 1; column < before.column && column <= after.width; ++column) {
      FUZZ_CHECK(before.grid.At(row, column) == after.grid.At(row, column));
    }
  }
}

// Stream mode: the bytes and the stream column that printing gives.
std::string StreamBytesFor(std::string_view text, bool with_line_end, int width, int& column) {
  std::string bytes;
  const int room = std::max(0, width - column + 1);
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  if (length > room && column != 1) {
    bytes += "\r\n";
    column = 1;
  }
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      bytes += "\r\n";
      column = 1;
      continue;
    }
    bytes += c;
    if (c == 11 || c == 12) {
      column = 1;
    } else if (c == 9) {
      column = ((column + 8) & ~7) + 1;
    } else {
      ++column;
    }
  }
  if (with_line_end) {
    bytes += "\r\n";
    column = 1;
  }
  return bytes;
}

void Print(std::string_view text, bool with_line_end) {
  static Screen kept;
  const Screen& before = Snapshot(kept);
  if (with_line_end) {
    PrintLine(text);
  } else {
    PrintText(text);
  }
  const Screen& after = TheScreen();
  if (before.mode == ConsoleMode::kStream) {
    int column = before.stream_column;
    FUZZ_CHECK(NewStreamBytes() == StreamBytesFor(text, with_line_end, before.width, column));
    FUZZ_CHECK(after.stream_column == column);
    FUZZ_CHECK(SameCells(after, before));
    FUZZ_CHECK(after.row == before.row && after.column == before.column);
    return;
  }
  CheckPrintedCells(before, text.find('\f') != std::string_view::npos,
                    text.find('\x1d') != std::string_view::npos);
  if (with_line_end) FUZZ_CHECK(after.column == 1);
  // A text without control codes that fits the rest of the row is put in
  // place.
  const auto length = static_cast<int>(text.size());
  if (with_line_end || HasControlCode(text) || length > before.width - before.column + 1) return;
  FUZZ_CHECK(after.row == before.row && after.column == before.column + length);
  for (int i = 0; i < length; ++i) {
    const Cell expected{static_cast<uint8_t>(text[i]), before.attribute};
    FUZZ_CHECK(after.grid.At(before.row, before.column + i) == expected);
  }
}

void Clear() {
  static Screen kept;
  const Screen& before = Snapshot(kept);
  ClearScreen();
  const Screen& after = TheScreen();
  for (int row = 1; row <= after.height; ++row) {
    if (InViewport(after, row) || row == after.height) {
      FUZZ_CHECK(RowIsBlank(after, row));
    } else {
      FUZZ_CHECK(RowsEqual(before, after, row, row));
    }
  }
  FUZZ_CHECK(after.row == after.viewport_top && after.column == 1);
}

void Move(int row, int column) {
  const Screen& s = TheScreen();
  const bool valid = IsByte(row) && IsByte(column) && (InViewport(s, row) || row == s.height) &&
                     column >= 1 && column <= s.width;
  static Screen kept;
  const Screen& before = Snapshot(kept);
  if (!Accepted(valid, before, [&] { MoveCursor(row, column); })) return;
  FUZZ_CHECK(s.row == row && s.column == column && SameCells(s, before));
}

void Colours(int foreground, int background) {
  const bool valid =
      IsByte(foreground) && IsByte(background) && foreground <= 31 && background <= 15;
  static Screen kept;
  const Screen& before = Snapshot(kept);
  if (!Accepted(valid, before, [&] { SetColours(foreground, background); })) return;
  const Screen& s = TheScreen();
  FUZZ_CHECK(s.attribute == AttributeFor(foreground, background));
  FUZZ_CHECK(SameCells(s, before) && s.row == before.row && s.column == before.column);
}

void Viewport(int top, int bottom) {
  static Screen kept;
  const Screen& before = Snapshot(kept);
  const bool stream = before.mode == ConsoleMode::kStream;
  const bool valid = stream || (top >= 1 && top <= bottom && bottom <= before.height);
  if (!Accepted(valid, before, [&] { SetViewport(top, bottom); })) return;
  const Screen& s = TheScreen();
  if (stream) {
    FUZZ_CHECK(SameState(before, s));
    return;
  }
  FUZZ_CHECK(s.viewport_top == top && s.viewport_bottom == bottom);
  FUZZ_CHECK(s.row == top && s.column == 1 && SameCells(s, before));
}

void PrintCharText(int code) {
  std::string text;
  static Screen kept;
  if (!Accepted(IsByte(code), Snapshot(kept), [&] { text = CharText(code); })) return;
  FUZZ_CHECK(text.size() == 1 && static_cast<uint8_t>(text[0]) == code);
  Print(text, false);
}

void SystemWrite(std::string_view bytes) {
  static Screen kept;
  const Screen& before = Snapshot(kept);
  WriteThroughSystem(bytes);
  if (before.mode == ConsoleMode::kStream) {
    FUZZ_CHECK(NewStreamBytes() == bytes);
    FUZZ_CHECK(SameCells(TheScreen(), before));
    return;
  }
  CheckPrintedCells(before, false, bytes.find('\r') != std::string_view::npos);
}

// A terminal shows the same whichever reads a command's output came in:
// the command's output again, from the same start, in one piece.
void CheckOutputInOnePiece(const Screen& start, std::string_view output) {
  static Screen kept;
  const Screen& in_pieces = Snapshot(kept);
  TheScreen() = start;
  HandOverScreen();
  ShowCommandOutput(output);
  TakeBackScreen();
  FUZZ_CHECK(SameState(in_pieces, TheScreen()));
  CheckDisplay();
}

// A command draws wherever it likes.  When it is done, the console goes on
// from where it left the cursor, one line further when that is below the
// viewport.
void RunCommand(Input& input) {
  const int chunks = input.Byte() % 4;
  CheckDisplay();
  static Screen kept_start;
  const Screen& start = Snapshot(kept_start);
  HandOverScreen();
  CheckInvariants();
  CheckDisplay();
  std::string output;
  for (int i = 0; i < chunks; ++i) {
    const std::string_view chunk = input.Text();
    ShowCommandOutput(chunk);
    output += chunk;
    CheckInvariants();
    CheckDisplay();
  }
  static Screen kept_before;
  const Screen& before = Snapshot(kept_before);
  TakeBackScreen();
  CheckDisplay();
  if (before.mode == ConsoleMode::kScreen && chunks > 1) CheckOutputInOnePiece(start, output);
  const Screen& after = TheScreen();
  FUZZ_CHECK(!after.cursor_shown && !after.handed_over);
  if (before.mode == ConsoleMode::kStream) {
    FUZZ_CHECK(NewStreamBytes() == output);
    FUZZ_CHECK(SameState(before, after));
    return;
  }
  if (before.row <= before.viewport_bottom) {
    FUZZ_CHECK(SameState(before, after));
    return;
  }
  FUZZ_CHECK(after.column == 1);
  if (before.row < before.height) {
    FUZZ_CHECK(after.row == before.row + 1 && SameCells(after, before));
    return;
  }
  FUZZ_CHECK(after.row == before.viewport_bottom);
  for (int row = 1; row <= after.height; ++row) {
    if (row >= before.viewport_top && row < before.viewport_bottom) {
      FUZZ_CHECK(RowsEqual(before, after, row + 1, row));
    } else if (row == before.viewport_bottom) {
      FUZZ_CHECK(RowIsBlank(after, row));
    } else {
      FUZZ_CHECK(RowsEqual(before, after, row, row));
    }
  }
}

void Start(Input& input) {
  const uint8_t flags = input.Byte();
  const int rows = 25 + input.Byte() % 8;
  const int columns = 80 + input.Byte() % 16;
  FUZZ_CHECK(ftruncate(StreamFile(), 0) == 0 && lseek(StreamFile(), 0, SEEK_SET) == 0);
  g_stream_read = 0;
  StartConsoleWithoutTerminal(rows, columns, (flags & 1) != 0, StreamFile());
  g_display = (flags & 2) != 0;
  if (g_display) AttachViewer();
  // The emulator erases in the current background, as most terminals do;
  // the console then clears with one erase instead of a blank a cell.
  TheTerminal().erases_in_current_background = (flags & 4) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetIllegalCallStop(ThrowIllegalCall);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  Start(input);
  while (!input.Done()) {
    switch (input.Byte() % 9) {
      case 0:
        Clear();
        break;
      case 1: {
        const int row = input.Number();
        Move(row, input.Number());
        break;
      }
      case 2: {
        const int foreground = input.Number();
        Colours(foreground, input.Number());
        break;
      }
      case 3:
        Print(input.Text(), false);
        break;
      case 4:
        Print(input.Text(), true);
        break;
      case 5: {
        const int top = input.Number();
        Viewport(top, input.Number());
        break;
      }
      case 6:
        PrintCharText(input.Number());
        break;
      case 7:
        RunCommand(input);
        break;
      case 8:
        SystemWrite(input.Text());
        break;
    }
    CheckInvariants();
  }
  CheckDisplay();
  static Screen kept;
  const Screen& before = Snapshot(kept);
  ExitConsole();
  const Screen& after = TheScreen();
  FUZZ_CHECK(after.viewport_top == 1 && after.viewport_bottom == after.height - 1);
  FUZZ_CHECK(after.row == before.row && after.column == before.column);
  FUZZ_CHECK(SameCells(after, before));
  if (g_display) {
    FUZZ_CHECK(after.cursor_shown);
    CheckDisplay();
    DetachViewer();
  }
  return 0;
}
