// Starting a program and waiting for it, the one way every program here
// does it: posix_spawn, which does not copy this process's memory as fork
// does (that cost more than a third of a millisecond a command).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Each field left as it is changes nothing for the child.
struct ChildStart {
  std::string program;                   // its path, run as it is
  std::vector<std::string> argv;         // argv[0] first
  std::vector<std::string> environment;  // its whole environment; empty: ours
  std::string input;                     // opened read-only as its standard input
  std::string terminal;      // opened as 0, 1 and 2 in a session of its own, which it controls
  bool new_session = false;  // a session of its own without a terminal
  int directory = -1;        // its current directory, open
  std::vector<std::pair<int, int>> descriptors;  // (ours, its number), after the above
  sigset_t default_signals{};                    // reset to their default action
  bool sets_default_signals = false;
  // Called with every signal held back from before the start until it
  // returns, when set: a handler then knows the child before any signal can
  // reach us.  The child starts with our usual mask.
  std::function<void(pid_t)> started;
};

// This process's environment with the changes: "NAME=value" sets, "NAME"
// alone removes.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// 0 once the child runs, pid set; else the errno of the failed start.
int StartChild(const ChildStart& start, pid_t& pid);

// A child that cannot be waited for has this wait status, errno set.
inline constexpr int kLostChild = -1;

// The child's wait status, once it has ended.
int WaitForChild(pid_t pid);

// The same, but false when the deadline passes first; the child runs on.
bool WaitForChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

// The exit status as a shell gives it: 128 and the signal for a child a
// signal ended; -1 for a lost one.
int ExitStatusOf(int wait_status);
