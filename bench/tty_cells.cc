// Runs a program on a 25 by 80 pseudo-terminal and reports the bytes it
// wrote to the terminal against the number of cells that changed on screen.
//
//   tty_cells [--host-only | --drain | --drain-stream] DIRECTORY PROGRAM [ARGS...]
//
// With --host-only it only hosts the program and reads its output, counting
// no cells, so that a timed run pays next to nothing for the counting, and
// says how much CPU the hosting took.  --drain hosts it alike but emulates
// nothing, only reads; --drain-stream hosts it without a controlling
// terminal, its output on a pipe read the same way: a streamed run whose
// reader costs what the screen's does.
//
// COMSPEC is passed on, so that the program runs the interpreter it is given.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/child_process.h"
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

// Starts the program on a fresh terminal, or in stream mode with the
// terminal only as its input and its errors, and reads both until they are
// closed.  Returns the exit status; bytes counts what was read.
int Drain(const ProgramRun& run, bool stream, size_t& bytes) {
  std::vector<std::string> changes = run.env;
  changes.push_back("TERM=xterm-256color");
  ChildStart start{.program = run.program, .environment = ChildEnvironment(changes)};
  start.argv = {run.program};
  start.argv.insert(start.argv.end(), run.args.begin(), run.args.end());
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1, slave = -1, out[2] = {-1, -1};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 126;
  // Only the numbers the program is given reach it.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  start.directory = open(run.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start.directory < 0) return 126;
  if (stream) {
    // No controlling terminal, so that the program draws no screen there.
    if (pipe2(out, O_CLOEXEC) != 0) return 126;
    start.new_session = true;
    start.descriptors = {{slave, 0}, {out[1], 1}, {slave, 2}};
  } else {
    start.terminal = ptsname(master);
  }
  pid_t pid = -1;
  if (StartChild(start, pid) != 0) return 127;
  close(start.directory);
  close(slave);
  if (stream) close(out[1]);
  pollfd fds[2] = {{master, POLLIN, 0}, {stream ? out[0] : -1, POLLIN, 0}};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got > 0) {
        bytes += static_cast<size_t>(got);
      } else if (got == 0 || errno != EINTR) {
        close(fd.fd);
        fd.fd = -1;
      }
    }
  }
  return ExitStatusOf(WaitForChild(pid));
}

// With its own CPU, so that a benchmark can tell the host's part from the
// program's.
void PrintHostCpu(size_t bytes, int status) {
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  const long host_us = own.ru_utime.tv_sec * 1000000L + own.ru_utime.tv_usec +
                       own.ru_stime.tv_sec * 1000000L + own.ru_stime.tv_usec;
  std::printf("bytes %zu status %d host_cpu_us %ld\n", bytes, status, host_us);
}

}  // namespace

int main(int argc, char** argv) {
  const bool host_only = argc > 1 && std::string(argv[1]) == "--host-only";
  const bool drain = argc > 1 && std::string(argv[1]) == "--drain";
  const bool drain_stream = argc > 1 && std::string(argv[1]) == "--drain-stream";
  if (host_only || drain || drain_stream) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tty_cells [--host-only | --drain | --drain-stream] DIRECTORY PROGRAM "
                 "[ARGS...]\n");
    return 2;
  }
  ProgramRun run{.program = argv[2], .directory = argv[1]};
  for (int i = 3; i < argc; ++i) run.args.push_back(argv[i]);
  if (const char* interpreter = std::getenv("COMSPEC")) {
    run.env.push_back(std::string("COMSPEC=") + interpreter);
  }
  if (drain || drain_stream) {
    size_t bytes = 0;
    const int status = Drain(run, drain_stream, bytes);
    PrintHostCpu(bytes, status);
    return 0;
  }
  TerminalSession session(run);
  if (host_only) {
    const int status = session.Finish(600000);
    PrintHostCpu(session.Bytes().size(), status);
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
