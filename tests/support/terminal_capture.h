// Runs a program on a pseudo-terminal of a given size and reads its screen
// through a terminal emulator, as a user would see it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// The terminal numbers colours red-green-blue from bit 0, the PC
// blue-green-red: the terminal's number of a PC colour.
inline int TerminalColourOf(int pc_colour) {
  return (pc_colour & 0b1010) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2);
}

struct ScreenCell {
  std::string glyph;   // UTF-8
  int foreground = 7;  // 0 to 15, -1 for the terminal's default
  int background = 0;  // 0 to 7, -1 for the terminal's default
  bool blink = false;
};

struct ScreenShot {
  int rows = 0, columns = 0;
  std::vector<std::vector<ScreenCell>> cells;  // [row - 1][column - 1]
  int cursor_row = 1, cursor_column = 1;
  bool cursor_visible = true;
  // Row r (from 1) as UTF-8 text, trailing blanks removed.
  std::string Row(int row) const;
  std::string Dump() const;  // all rows, numbered, for failure messages
};

class TerminalSession {
 public:
  // Starts run.program on a fresh pseudo-terminal of rows by columns, with
  // TERM=xterm-256color unless run.env sets or removes TERM.
  TerminalSession(const ProgramRun& run, int rows = 25, int columns = 80);
  ~TerminalSession();

  // Reads output until the screen satisfies the predicate or the timeout.
  bool WaitFor(bool (*pred)(const ScreenShot&, const void*), const void* arg, int timeout_ms);
  // Reads output until some row contains the text.
  bool WaitForText(const std::string& text, int timeout_ms = 10000);
  void SendKeys(const std::string& bytes);
  // Shows what came so far, then resizes the terminal as a user would: the
  // program gets SIGWINCH and the emulator keeps what it can of the screen.
  void Resize(int rows, int columns);
  // Reads to the end and returns the exit status (128 + signal if killed).
  int Finish(int timeout_ms = 60000);
  ScreenShot Screen() const;
  // Every byte the program wrote to the terminal.
  const std::string& Bytes() const;

  struct State;

 private:
  State* state_;
};
