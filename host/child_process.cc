#include "host/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/unique_fd.h"

extern char** environ;

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

int StartChild(const ChildStart& start, pid_t& pid) {
  std::vector<std::string> argv_texts = start.argv, env_texts = start.environment;
  std::vector<char*> argv = Pointers(argv_texts), envp = Pointers(env_texts);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  short flags = 0;
  if (!start.input.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, start.input.c_str(), O_RDONLY, 0);
  }
  if (start.new_session) flags |= POSIX_SPAWN_SETSID;
  if (!start.terminal.empty()) {
    flags |= POSIX_SPAWN_SETSID;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, start.terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  }
  if (start.directory >= 0) posix_spawn_file_actions_addfchdir_np(&actions, start.directory);
  for (const auto& [ours, its] : start.descriptors) {
    posix_spawn_file_actions_adddup2(&actions, ours, its);
  }
  if (start.sets_default_signals) {
    posix_spawnattr_setsigdefault(&attributes, &start.default_signals);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  sigset_t all, usual;
  if (start.started) {
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &usual);
    posix_spawnattr_setsigmask(&attributes, &usual);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  posix_spawnattr_setflags(&attributes, flags);
  const int failure = posix_spawn(&pid, start.program.c_str(), &actions, &attributes, argv.data(),
                                  start.environment.empty() ? environ : envp.data());
  if (start.started) {
    if (failure == 0) start.started(pid);
    sigprocmask(SIG_SETMASK, &usual, nullptr);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failure;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kLostChild;
  }
  return status;
}

bool WaitForChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool ended = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      if (done < 0) status = kLostChild;
      ended = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd) {
      pollfd ready{pidfd.get(), POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 60000)));
    } else {
      timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  return ended;
}

int ExitStatusOf(int wait_status) {
  if (wait_status == kLostChild) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}
