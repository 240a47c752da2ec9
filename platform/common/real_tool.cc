#include "platform/common/real_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/common/files.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"

extern char** environ;

namespace {

constexpr const char* kAdapterMark = "VAULTIX_ADAPTER";

bool IsThisProgram(const struct stat& candidate) {
  struct stat self;
  return stat("/proc/self/exe", &self) == 0 && self.st_dev == candidate.st_dev &&
         self.st_ino == candidate.st_ino;
}

// Our programs live together in one directory, where the adapters bear the
// real tools' names: nothing there is ever a real tool.
bool IsOurProgramDirectory(const std::string& directory) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  struct stat ours, candidate;
  return stat(DirectoryOf(self).c_str(), &ours) == 0 && stat(directory.c_str(), &candidate) == 0 &&
         ours.st_dev == candidate.st_dev && ours.st_ino == candidate.st_ino;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits until the child ends or the deadline passes; false past it.
bool WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) Fail("lost the real tool: " + SystemError());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 60000)));
    } else {
      timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

}  // namespace

std::string FindRealTool(const std::string& name, const std::string& fallback) {
  const char* mark = std::getenv(kAdapterMark);
  if (mark != nullptr && name == mark) return fallback;
  const char* path = std::getenv("PATH");
  std::string_view directories = path ? path : "";
  while (!directories.empty()) {
    size_t end = std::min(directories.find(':'), directories.size());
    std::string directory(directories.substr(0, end));
    directories.remove_prefix(std::min(end + 1, directories.size()));
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate = JoinPath(directory, name);
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0 || IsThisProgram(info)) continue;
    if (IsOurProgramDirectory(directory)) continue;
    return candidate;
  }
  return fallback;
}

pid_t StartRealTool(const ToolRun& run) {
  std::vector<std::string> argv_texts{run.program};
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  std::vector<std::string> changes = run.environment;
  changes.push_back(std::string(kAdapterMark) + "=" + BaseNameOf(run.program));
  std::vector<std::string> env_texts = ChildEnvironment(changes);
  std::vector<char*> argv = Pointers(argv_texts), envp = Pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, run.input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (run.directory >= 0) posix_spawn_file_actions_addfchdir_np(&actions, run.directory);
  if (run.output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, run.output, 1);
    posix_spawn_file_actions_adddup2(&actions, run.output, 2);
  }
  if (run.errors >= 0) posix_spawn_file_actions_adddup2(&actions, run.errors, 2);
  // A signal that came between the start and StopOnSignal would leave the
  // tool running, writing into a directory being removed: signals wait
  // until the handler knows the tool, which starts with our usual mask.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &old);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int failed =
      posix_spawn(&child, run.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (failed == 0) StopOnSignal(child);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    Fail("cannot start " + run.program + ": " + SystemError());
  }
  return child;
}

ToolEnd AwaitRealTool(pid_t child, std::chrono::steady_clock::time_point deadline) {
  ToolEnd end;
  int status = 0;
  if (!WaitUntil(child, deadline, status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    end.timed_out = true;
    return end;
  }
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return end;
}

int RunTool(const ToolRun& run) {
  const pid_t child = StartRealTool(run);
  const ToolEnd end = AwaitRealTool(
      child, std::chrono::steady_clock::now() + std::chrono::seconds(run.time_limit_seconds));
  StopOnSignal(0);
  if (end.timed_out) {
    Fail(run.program + " did not finish within " + std::to_string(run.time_limit_seconds) +
         " seconds and was stopped");
  }
  if (end.signal != 0) Fail(run.program + " was ended by signal " + std::to_string(end.signal));
  return end.status;
}

int TimeLimitFor(uint64_t bytes_to_read) {
  if (const char* limit = std::getenv("VAULTIX_TOOL_TIME_LIMIT")) {
    int seconds = std::atoi(limit);
    if (seconds > 0) return seconds;
  }
  return static_cast<int>(600 + std::min<uint64_t>(bytes_to_read >> 20, 1'000'000));
}
