#include "host/pty_relay.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "host/board_owner.h"
#include "host/host_io.h"
#include "host/own_terminal.h"

namespace {

// What the relay hands on to the run, through the monitor.  SIGWINCH is
// not among them: setting the new terminal's size signals the run itself.
constexpr int kPassedOn[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGTSTP};

// A drain that long with no output ends it, for a process the run left
// behind that still holds the new terminal.
constexpr int kDrainQuietMs = 500;

sigset_t RelaySignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kPassedOn) sigaddset(&set, number);
  for (int number : {SIGCHLD, SIGWINCH, SIGCONT}) sigaddset(&set, number);
  return set;
}

// The terminal root started the run at: the controlling one, else the first
// standard descriptor that is a terminal.
int OpenRootsTerminal() {
  const int controlling = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controlling >= 0) return controlling;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(fd) == 1) return fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  return -1;
}

struct NewTerminal {
  int master = -1;
  int slave = -1;
};

// A pseudo-terminal that starts as root's is: its modes and its size.
std::string OpenNewTerminal(int roots, NewTerminal& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, name, sizeof name) != 0) {
    return "cannot open a pseudo-terminal: " + SystemError();
  }
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0)
    return "cannot open the pseudo-terminal " + std::string(name) + ": " + SystemError();
  termios modes{};
  winsize size{};
  if (tcgetattr(roots, &modes) == 0) tcsetattr(pty.slave, TCSANOW, &modes);
  if (ioctl(roots, TIOCGWINSZ, &size) == 0) ioctl(pty.master, TIOCSWINSZ, &size);
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return "";
}

// In the run: a process group of its own, in the foreground of the new
// terminal, which stands in for each standard descriptor that was a terminal.
void BecomeTheRun(int slave, const sigset_t& usual) {
  setpgid(0, 0);
  sigset_t quiet;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGTTOU);  // else a process group in the background stops here
  sigprocmask(SIG_BLOCK, &quiet, nullptr);
  tcsetpgrp(slave, getpid());
  struct stat info {};
  fstat(slave, &info);
  NoteOwnTerminal(info.st_rdev);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(fd) == 1) dup2(slave, fd);
  }
  close(slave);
  CloseOtherTerminals();
  sigprocmask(SIG_SETMASK, &usual, nullptr);
}

RelayEnd EndOf(int status) {
  RelayEnd end{.ended = true};
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + end.signal;
  return end;
}

// Leads the new terminal's session, so that the run's process group is not
// orphaned and a Ctrl+Z there stops it; passes on what the relay sends.
RelayEnd Monitor(int slave, const sigset_t& usual) {
  const sigset_t waited = RelaySignals();
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return EndOf(W_EXITCODE(1, 0));
  const pid_t run = fork();
  if (run == 0) {
    BecomeTheRun(slave, usual);
    return {};
  }
  close(slave);
  if (run < 0) return EndOf(W_EXITCODE(1, 0));
  setpgid(run, run);
  for (;;) {
    siginfo_t info{};
    const int number = sigwaitinfo(&waited, &info);
    if (number == SIGCHLD) {
      int status = 0;
      while (waitpid(run, &status, WNOHANG | WUNTRACED) == run) {
        if (!WIFSTOPPED(status)) return EndOf(status);
        // The relay sees this one stop and stops in its shell in turn.
        kill(getpid(), SIGSTOP);
        killpg(run, SIGCONT);
      }
    } else if (number == SIGCONT) {
      killpg(run, SIGCONT);
    } else if (number > 0 && number != SIGWINCH) {
      kill(run, number);
    }
  }
}

void WriteToTerminal(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done > 0) {
      bytes.remove_prefix(static_cast<size_t>(done));
    } else if (done < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
    } else if (done == 0 || errno != EINTR) {
      return;  // root's terminal is gone: the run still ends as it would
    }
  }
}

struct Relay {
  int roots = -1;   // root's terminal
  int master = -1;  // the new terminal's
  termios saved{};
  bool has_modes = false;
  bool keyboard_open = true;
  std::string keys;  // typed, not yet taken by the new terminal
};

// Every key goes through to the new terminal, whose modes the run sets.
void SetRaw(const Relay& relay) {
  if (!relay.has_modes) return;
  termios raw = relay.saved;
  cfmakeraw(&raw);
  tcsetattr(relay.roots, TCSADRAIN, &raw);
}

void PutModesBack(const Relay& relay) {
  if (relay.has_modes) tcsetattr(relay.roots, TCSADRAIN, &relay.saved);
}

void PassSize(const Relay& relay) {
  winsize size{};
  if (ioctl(relay.roots, TIOCGWINSZ, &size) == 0) ioctl(relay.master, TIOCSWINSZ, &size);
}

// false once the new terminal has no one left on its side.
bool ShowOutput(Relay& relay) {
  char buffer[16384];
  const ssize_t got = read(relay.master, buffer, sizeof buffer);
  if (got > 0) WriteToTerminal(relay.roots, std::string_view(buffer, static_cast<size_t>(got)));
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

void TakeKeys(Relay& relay) {
  char buffer[4096];
  const ssize_t got = read(relay.roots, buffer, sizeof buffer);
  if (got > 0) {
    relay.keys.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    relay.keyboard_open = false;
  }
}

void GiveKeys(Relay& relay) {
  const ssize_t done = write(relay.master, relay.keys.data(), relay.keys.size());
  if (done > 0) relay.keys.erase(0, static_cast<size_t>(done));
  if (done < 0 && errno != EINTR && errno != EAGAIN) relay.keys.clear();
}

// Returns the monitor's wait status once it has ended.
int RelayUntilEnded(Relay& relay, pid_t monitor, int signals) {
  for (;;) {
    pollfd fds[3] = {
        {relay.master, static_cast<short>(POLLIN | (relay.keys.empty() ? 0 : POLLOUT)), 0},
        {relay.keyboard_open ? relay.roots : -1, POLLIN, 0},
        {signals, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return W_EXITCODE(1, 0);
    if (fds[0].revents & POLLIN) ShowOutput(relay);
    if (fds[0].revents & POLLOUT) GiveKeys(relay);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) TakeKeys(relay);
    if (!relay.keys.empty() && !(fds[0].revents & POLLOUT)) GiveKeys(relay);
    if (!(fds[2].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != sizeof info) continue;
    const int number = static_cast<int>(info.ssi_signo);
    if (number == SIGWINCH) {
      PassSize(relay);
    } else if (number == SIGCONT) {
      SetRaw(relay);
      PassSize(relay);
    } else if (number != SIGCHLD) {
      kill(monitor, number);
    }
    int status = 0;
    while (number == SIGCHLD && waitpid(monitor, &status, WNOHANG | WUNTRACED) == monitor) {
      if (!WIFSTOPPED(status)) return status;
      // The run stopped (Ctrl+Z on its terminal): root's shell gets its
      // terminal back as it lent it, and the job stops there.
      PutModesBack(relay);
      kill(getpid(), SIGSTOP);
      SetRaw(relay);
      PassSize(relay);
      kill(monitor, SIGCONT);
    }
  }
}

void Drain(Relay& relay) {
  pollfd output{relay.master, POLLIN, 0};
  while (poll(&output, 1, kDrainQuietMs) > 0 && ShowOutput(relay)) {
  }
}

std::string SwitchNote(std::string_view program, const passwd& user, const std::string& board_dir) {
  std::unique_ptr<char, decltype(&free)> full(realpath(board_dir.c_str(), nullptr), &free);
  return std::string(program) + ": working as " + user.pw_name + ", the owner of " +
         (full ? std::string(full.get()) : board_dir) + "\n";
}

}  // namespace

RelayEnd RelayTerminalAcrossSwitch(std::string_view program, const std::string& board_dir) {
  uid_t owner = 0;
  if (geteuid() != 0 || !BoardOwnerOf(board_dir, owner) || owner == 0) return {};
  const passwd* user = getpwuid(owner);
  if (user == nullptr) return {};  // the switch refuses it
  Relay relay;
  relay.roots = OpenRootsTerminal();
  if (relay.roots < 0) return {};  // cron, a service: no terminal to keep
  const std::string note = SwitchNote(program, *user, board_dir);
  // Nothing of this process is ever the board user's to trace or read.
  prctl(PR_SET_DUMPABLE, 0);
  NewTerminal pty;
  std::string failure = OpenNewTerminal(relay.roots, pty);
  const sigset_t relayed = RelaySignals();
  sigset_t usual;
  sigprocmask(SIG_BLOCK, &relayed, &usual);
  struct sigaction child_default {
  }, saved_child{};
  child_default.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &child_default, &saved_child);
  const pid_t monitor = failure.empty() ? fork() : -1;
  if (monitor == 0) {
    close(relay.roots);
    close(pty.master);
    const RelayEnd end = Monitor(pty.slave, usual);
    if (!end.ended) sigaction(SIGCHLD, &saved_child, nullptr);
    return end;
  }
  if (monitor < 0) {
    if (failure.empty()) failure = "cannot start the terminal's relay: " + SystemError();
    NoteRelayFailure(failure);
    for (int fd : {relay.roots, pty.master, pty.slave}) {
      if (fd >= 0) close(fd);
    }
    sigaction(SIGCHLD, &saved_child, nullptr);
    sigprocmask(SIG_SETMASK, &usual, nullptr);
    return {};
  }
  relay.master = pty.master;
  const int signals = signalfd(-1, &relayed, SFD_CLOEXEC);
  WriteAll(STDERR_FILENO, note);
  relay.has_modes = tcgetattr(relay.roots, &relay.saved) == 0;
  SetRaw(relay);
  const int status = RelayUntilEnded(relay, monitor, signals);
  // Held until now so that the new terminal never looked hung up to the run.
  close(pty.slave);
  Drain(relay);
  PutModesBack(relay);
  return EndOf(status);
}

int StatusAsTheRunEnded(const RelayEnd& end) {
  if (end.signal != 0) {
    sigset_t none;
    sigemptyset(&none);
    signal(end.signal, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    raise(end.signal);
  }
  return end.exit_status;
}
