// Runs a program on a 25 by 80 pseudo-terminal and reports the bytes it
// wrote to the terminal against the number of cells that changed on screen.
//
//   tty_cells DIRECTORY PROGRAM [ARGS...]
//
// COMSPEC is passed on, so that the program runs the interpreter it is given.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/terminal_capture.h"

namespace {

struct Tally {
  ScreenShot previous;
  long changed = 0;
};

bool CountChanges(const ScreenShot& shot, const void* arg) {
  auto* tally = const_cast<Tally*>(static_cast<const Tally*>(arg));
  for (int row = 0; row < shot.rows; ++row) {
    for (int column = 0; column < shot.columns; ++column) {
      const ScreenCell& now = shot.cells[row][column];
      const ScreenCell& before = tally->previous.cells[row][column];
      if (now.glyph != before.glyph || now.foreground != before.foreground ||
          now.background != before.background || now.blink != before.blink)
        ++tally->changed;
    }
  }
  tally->previous = shot;
  return false;  // read on until the program ends
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tty_cells DIRECTORY PROGRAM [ARGS...]\n");
    return 2;
  }
  ProgramRun run{.program = argv[2], .directory = argv[1]};
  for (int i = 3; i < argc; ++i) run.args.push_back(argv[i]);
  if (const char* interpreter = std::getenv("COMSPEC")) {
    run.env.push_back(std::string("COMSPEC=") + interpreter);
  }
  TerminalSession session(run);
  Tally tally;
  tally.previous = session.Screen();
  session.WaitFor(CountChanges, &tally, 600000);
  int status = session.Finish();
  CountChanges(session.Screen(), &tally);
  std::printf("bytes %zu cells %ld status %d\n", session.Bytes().size(), tally.changed, status);
  return 0;
}
