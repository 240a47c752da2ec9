#include "system/command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/child_process.h"
#include "host/dos_path.h"
#include "host/environment.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/program_places.h"
#include "system/error_stop.h"
#include "system/failure_notes.h"

namespace {

constexpr std::string_view kDefaultInterpreter = "\\COMMAND.COM";
constexpr std::string_view kOwnInterpreter = "vaultix-cmd";
// After the interpreter has ended, output that a process it left behind
// still writes is shown until the terminal stays quiet this long.
constexpr int kDrainQuietMs = 100;

int command_errors_fd = -1;

bool IsFile(const std::string& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool EndsInDotCom(const std::string& path) {
  return path.size() >= 4 && SameDosName(std::string_view(path).substr(path.size() - 4), ".COM");
}

// Why this host cannot run the file at path, empty when it can or when that
// cannot be told: then starting it decides.  A board copied from a DOS
// drive brings the DOS COMMAND.COM along.  Only a peek at the start: the
// file is run by its path either way.
std::string WhyHostCannotRun(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat status {};
  char start[4] = {};
  ssize_t got = -1;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    while ((got = read(fd, start, sizeof start)) < 0 && errno == EINTR) {
    }
  }
  close(fd);
  if (got < 0) return "";
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return "it is not executable";
  const std::string_view head(start, static_cast<size_t>(got));
  if (head.starts_with("MZ")) return "it is a DOS program (it starts with MZ)";
  if (EndsInDotCom(path) &&
      !head.starts_with("\x7f"
                        "ELF") &&
      !head.starts_with("#!")) {
    return "it is a DOS program (a .COM file that is neither an ELF program nor a #! script)";
  }
  return "";
}

// Each interpreter passed over is named once a run, not once a command.
void NotePassedOver(const std::string& path, const std::string& why) {
  static std::set<std::string> noted;
  if (!noted.insert(path).second) return;
  AddFailureNote("passed over the command interpreter " + path + ": " + why +
                 "; vaultix-cmd carries out the commands instead");
}

bool IsOutOfMemory(int errno_value) {
  return errno_value == ENOMEM || errno_value == EAGAIN;
}

// What the parent changed for the time of the command, put back in the child
// before the interpreter starts and in the parent after it ended.
struct Signals {
  bool changed = false;
  struct sigaction interrupt {
  }, quit{};
};

// In stream mode the interpreter shares our terminal: a Ctrl+C typed there
// is meant for the command, so it must not end the backup.
Signals IgnoreBreakWhileCommandRuns(bool on_pty) {
  Signals saved;
  if (on_pty) return saved;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &saved.interrupt);
  sigaction(SIGQUIT, &ignore, &saved.quit);
  saved.changed = true;
  return saved;
}

void PutBack(const Signals& saved) {
  if (!saved.changed) return;
  sigaction(SIGINT, &saved.interrupt, nullptr);
  sigaction(SIGQUIT, &saved.quit, nullptr);
}

// One terminal for the whole run, lent to each command in turn: a fresh
// one for each command cost a dozen system calls more than lending it.
// Between commands no one holds its slave side, so that a read of the
// master ends as soon as the command, and whatever it left running, have
// closed it.
struct Pty {
  int master = -1;
  std::string slave_name;
  termios modes{};  // as the terminal came
  bool has_modes = false;
};

Pty& TheCommandsTerminal() {
  static Pty pty;
  return pty;
}

void ClosePty(Pty& pty) {
  if (pty.master >= 0) close(pty.master);
  pty.master = -1;
  pty.slave_name.clear();
}

// The errno that kept us from having a terminal, 0 once we have one.
int OpenPty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return errno;
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return errno;
  const char* name = ptsname(pty.master);
  if (name == nullptr) return errno;
  pty.slave_name = name;
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return errno;
  pty.has_modes = tcgetattr(slave, &pty.modes) == 0;
  close(slave);
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return 0;
}

// Every command finds the terminal as a fresh one of the screen's size,
// whatever the one before it changed: the master sets the modes and the
// size of the slave side.
int LendPty(Pty& pty) {
  // A process an earlier command left running still holds the slave side:
  // closing the master hangs it up, as the command's own terminal would
  // have been, and the next command gets a fresh one.
  pollfd held{pty.master, POLLIN, 0};
  if (pty.master >= 0 && poll(&held, 1, 0) >= 0 && (held.revents & POLLHUP) == 0) ClosePty(pty);
  if (pty.master < 0) {
    const int failure = OpenPty(pty);
    if (failure != 0) {
      ClosePty(pty);
      return failure;
    }
  }
  // Reading the modes costs one call, setting them two; commands seldom
  // leave them changed.
  termios now{};
  if (pty.has_modes &&
      (tcgetattr(pty.master, &now) != 0 || std::memcmp(&now, &pty.modes, sizeof now) != 0)) {
    tcsetattr(pty.master, TCSANOW, &pty.modes);
  }
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(ScreenRows());
  size.ws_col = static_cast<unsigned short>(ScreenColumns());
  ioctl(pty.master, TIOCSWINSZ, &size);
  return 0;
}

// posix_spawn does not copy this process's memory as fork does, which cost
// more than a third of a millisecond a command.  On a terminal of its own
// the command leads a session of its own, and the terminal, opened by name
// there, becomes its controlling terminal.  Returns the errno of a failed
// start, 0 once the interpreter runs.
int StartCommand(const std::string& path, char* const* argv, const Pty& pty, const Signals& saved,
                 pid_t& pid) {
  ChildStart start{.program = path, .terminal = pty.slave_name};
  for (char* const* arg = argv; *arg != nullptr; ++arg) start.argv.emplace_back(*arg);
  if (saved.changed) {
    // Ignored before stays ignored; a handler is reset by exec anyway.
    sigemptyset(&start.default_signals);
    if (saved.interrupt.sa_handler != SIG_IGN) sigaddset(&start.default_signals, SIGINT);
    if (saved.quit.sa_handler != SIG_IGN) sigaddset(&start.default_signals, SIGQUIT);
    start.sets_default_signals = true;
  }
  if (command_errors_fd >= 0) start.descriptors = {{command_errors_fd, STDERR_FILENO}};
  return StartChild(start, pid);
}

void WriteAll(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t done = write(fd, pending.data(), pending.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) pending.clear();  // the command no longer reads
      return;
    }
    pending.erase(0, static_cast<size_t>(done));
  }
}

// Shows what the command writes to its terminal and hands it the keys typed
// meanwhile, until it has ended and its terminal is drained.
int PumpUntilEnded(pid_t pid, int master) {
  const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool keyboard_open = true, ended = false;
  int status = 0;
  std::string keys;
  char buffer[4096];
  for (;;) {
    pollfd fds[3] = {{master, static_cast<short>(POLLIN | (keys.empty() ? 0 : POLLOUT)), 0},
                     {keyboard_open ? STDIN_FILENO : -1, POLLIN, 0},
                     {ended ? -1 : child_fd, POLLIN, 0}};
    const int timeout = ended ? kDrainQuietMs : child_fd < 0 ? 10 : -1;
    const int ready = poll(fds, 3, timeout);
    if (ready < 0 && errno == EINTR) {
      // A resize of our terminal is not redrawn until this is.
      RefreshDisplay();
      continue;
    }
    if (ready < 0) break;
    if (ready == 0 && ended) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        ShowCommandOutput(std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // no one holds the command's terminal any longer
      }
    }
    if (fds[0].revents & POLLOUT) WriteAll(master, keys);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got > 0) {
        keys.append(buffer, static_cast<size_t>(got));
        WriteAll(master, keys);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        keyboard_open = false;
      }
    }
    if (!ended &&
        (child_fd < 0 ? waitpid(pid, &status, WNOHANG) == pid : (fds[2].revents & POLLIN) != 0)) {
      if (child_fd >= 0) status = WaitForChild(pid);
      ended = true;
    }
  }
  if (child_fd >= 0) close(child_fd);
  return ended ? status : WaitForChild(pid);
}

}  // namespace

std::string InterpreterPath() {
  std::string named;
  const std::optional<std::string> comspec = ComspecSetting();
  bool found = comspec.has_value();
  if (found) named = LooksLikeDosPath(*comspec) ? HostPathOf(*comspec) : *comspec;
  if (!found) {
    const std::string command_com = HostPathOf(kDefaultInterpreter);
    if (IsFile(command_com)) named = command_com;
    found = !named.empty();
  }
  if (found) {
    // Nothing is executed that another user could have written.
    const TrustedOpen opened = OpenWrittenOnlyBy(named, geteuid(), O_PATH);
    std::string why = opened.untrusted;
    if (why.empty()) why = WhyHostCannotRun(named);
    if (why.empty()) return named;
    NotePassedOver(named, why);
  }
  const std::string own_directory = OwnProgramDirectory();
  if (own_directory.empty()) return "";
  const std::string own = JoinedPath(own_directory, std::string(kOwnInterpreter));
  return IsFile(own) ? own : "";
}

int InterpreterStartFailure(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EACCES;  // as exec finds a directory
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

void SendCommandErrorsTo(int fd) {
  command_errors_fd = fd;
}

int RunCommand(std::string_view line) {
  if (line.size() > kMaxCommandLineLength) StopWithError(kIllegalFunctionCall);

  std::string path = InterpreterPath();
  std::string switch_c = "/C";
  std::string command(line);
  std::vector<char*> argv = {path.data()};
  // An empty line is an empty argument text, without "/C".
  if (!line.empty()) argv.insert(argv.end(), {switch_c.data(), command.data()});
  argv.push_back(nullptr);

  HandOverScreen();
  std::fflush(nullptr);
  const bool on_pty = !ConsoleIsStreamMode();
  static const Pty kNoPty;
  int failure = InterpreterStartFailure(path);
  if (failure == 0 && on_pty) failure = LendPty(TheCommandsTerminal());
  const Pty& pty = on_pty ? TheCommandsTerminal() : kNoPty;

  int status = 0;
  if (failure == 0) {
    const Signals saved = IgnoreBreakWhileCommandRuns(on_pty);
    pid_t pid = -1;
    failure = StartCommand(path, argv.data(), pty, saved, pid);
    if (failure == 0) status = on_pty ? PumpUntilEnded(pid, pty.master) : WaitForChild(pid);
    PutBack(saved);
  }
  TakeBackScreen();

  if (failure != 0) {
    AddFailureNote("cannot start the command interpreter " +
                   (path.empty() ? std::string("(none runnable in COMSPEC or \\COMMAND.COM, no "
                                               "vaultix-cmd beside vaultix)")
                                 : path) +
                   ": " + std::strerror(failure));
    StopWithError(IsOutOfMemory(failure) ? kOutOfMemory : kIllegalFunctionCall);
  }
  return ExitStatusOf(status);
}
