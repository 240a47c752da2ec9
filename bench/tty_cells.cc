// Runs a program on a 25 by 80 pseudo-terminal and reports the bytes it
// wrote to the terminal against the number of cells that changed on screen.
//
//   tty_cells [--host-only] DIRECTORY PROGRAM [ARGS...]
//
// With --host-only it only hosts the program and reads its output, counting
// no cells, so that a timed run pays next to nothing for the counting, and
// says how much CPU the hosting took.
//
// COMSPEC is passed on, so that the program runs the interpreter it is given.
#include <sys/resource.h>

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
  const bool host_only = argc > 1 && std::string(argv[1]) == "--host-only";
  if (host_only) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: tty_cells [--host-only] DIRECTORY PROGRAM [ARGS...]\n");
    return 2;
  }
  ProgramRun run{.program = argv[2], .directory = argv[1]};
  for (int i = 3; i < argc; ++i) run.args.push_back(argv[i]);
  if (const char* interpreter = std::getenv("COMSPEC")) {
    run.env.push_back(std::string("COMSPEC=") + interpreter);
  }
  TerminalSession session(run);
  if (host_only) {
    int status = session.Finish(600000);
    // Its own CPU, so that a benchmark can tell the host's part from the
    // program's.
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    const long host_us = own.ru_utime.tv_sec * 1000000L + own.ru_utime.tv_usec +
                         own.ru_stime.tv_sec * 1000000L + own.ru_stime.tv_usec;
    std::printf("bytes %zu status %d host_cpu_us %ld\n", session.Bytes().size(), status, host_us);
    return 0;
  }
  Tally tally;
  tally.previous = session.Screen();
  session.WaitFor(CountChanges, &tally, 600000);
  int status = session.Finish();
  CountChanges(session.Screen(), &tally);
  std::printf("bytes %zu cells %ld status %d\n", session.Bytes().size(), tally.changed, status);
  return 0;
}
