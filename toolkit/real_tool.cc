#include "toolkit/real_tool.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "host/child_process.h"
#include "host/environment.h"
#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/program_places.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr const char* kAdapterMark = "VAULTIX_ADAPTER";

bool IsThisProgram(const struct stat& candidate) {
  struct stat self;
  const std::string own = OwnProgramPath();
  return !own.empty() && stat(own.c_str(), &self) == 0 && SameFile(self, candidate);
}

// Our programs live together in one directory, where the adapters bear the
// real tools' names: nothing there is ever a real tool.
bool IsOurProgramDirectory(const std::string& directory) {
  const std::string own = OwnProgramDirectory();
  struct stat ours, candidate;
  return !own.empty() && stat(own.c_str(), &ours) == 0 &&
         stat(directory.c_str(), &candidate) == 0 && SameFile(ours, candidate);
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream listed("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
  std::vector<pid_t> children;
  for (pid_t child; listed >> child;) children.push_back(child);
  return children;
}

std::string IoPath(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/io";
}

// The bytes the process and its descendants have read and written, as the
// kernel counts them: a read that fails adds nothing.
uint64_t BytesMovedBy(pid_t pid, int depth = 0) {
  uint64_t moved = 0;
  std::ifstream io(IoPath(pid));
  for (std::string field; io >> field;) {
    uint64_t value = 0;
    io >> value;
    if (field == "rchar:" || field == "wchar:") moved += value;
  }
  // A stand-in script's tool, or a tool's helper, works in a child.
  if (depth >= 4) return moved;
  for (const pid_t child : ChildrenOf(pid)) moved += BytesMovedBy(child, depth + 1);
  return moved;
}

// The tool's children first: a tracer or a script killed before them
// would leave them running.
void KillDescendants(pid_t pid, int depth = 0) {
  if (depth >= 4) return;
  for (const pid_t child : ChildrenOf(pid)) {
    KillDescendants(child, depth + 1);
    kill(child, SIGKILL);
  }
}

ToolEnd EndOf(int status) {
  ToolEnd end;
  if (status == kLostChild) {
    end.lost = errno;
    return end;
  }
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return end;
}

// The tool's end, or its timing out; a child lost to the wait says so.
ToolEnd AwaitEnd(pid_t child, std::chrono::steady_clock::time_point deadline) {
  ToolEnd end;
  int status = 0;
  if (!WaitForChildUntil(child, deadline, status)) {
    kill(child, SIGKILL);
    WaitForChild(child);
    end.timed_out = true;
    return end;
  }
  return EndOf(status);
}

// Waits for the tool until the deadline, or until it has moved no byte
// for the stall limit; stalled says which stopped it.
ToolEnd AwaitProgress(pid_t child, std::chrono::steady_clock::time_point deadline,
                      int stall_limit_seconds, bool& stalled) {
  using Clock = std::chrono::steady_clock;
  // Where the kernel does not let us count, only the time limit applies.
  if (!std::ifstream(IoPath(child))) return AwaitEnd(child, deadline);
  uint64_t moved = BytesMovedBy(child);
  Clock::time_point last_progress = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    stalled = now - last_progress >= std::chrono::seconds(stall_limit_seconds);
    if (now >= deadline || stalled) {
      KillDescendants(child);
      const ToolEnd end = AwaitEnd(child, now);
      stalled = stalled && end.timed_out;
      return end;
    }
    int status = 0;
    if (WaitForChildUntil(child, std::min(deadline, now + std::chrono::seconds(1)), status)) {
      return EndOf(status);
    }
    if (const uint64_t now_moved = BytesMovedBy(child); now_moved != moved) {
      moved = now_moved;
      last_progress = Clock::now();
    }
  }
}

// None when the wait found the child.
ToolError LostChildFailure(const ToolEnd& end) {
  if (end.lost == 0) return {};
  return ToolFailure("lost the real tool: " + SystemError(end.lost));
}

}  // namespace

std::string FindRealTool(const std::string& name, const std::string& fallback) {
  const char* mark = std::getenv(kAdapterMark);
  if (mark != nullptr && name == mark) return fallback;
  for (const std::string& directory : PathDirectories()) {
    std::string candidate = JoinedPath(directory, name);
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0 || IsThisProgram(info)) continue;
    if (IsOurProgramDirectory(directory)) continue;
    return candidate;
  }
  return fallback;
}

ToolError LaunchRealTool(const ToolRun& run, pid_t& child) {
  ChildStart start{.program = run.program, .argv = {run.program}, .directory = run.directory};
  start.argv.insert(start.argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> changes = run.environment;
  changes.push_back(std::string(kAdapterMark) + "=" + BaseNameOf(run.program));
  start.environment = EnvironmentWith(changes);
  if (run.input >= 0) {
    start.descriptors.push_back({run.input, 0});
  } else {
    start.input = "/dev/null";
  }
  if (run.output >= 0)
    start.descriptors.insert(start.descriptors.end(), {{run.output, 1}, {run.output, 2}});
  if (run.errors >= 0) start.descriptors.push_back({run.errors, 2});
  // A signal that came between the start and StopOnSignal would leave the
  // tool running, writing into a directory being removed.
  start.started = [](pid_t started) { StopOnSignal(started); };
  child = 0;
  if (const int failed = StartChild(start, child); failed != 0) {
    return ToolFailure("cannot start " + run.program + ": " + SystemError(failed));
  }
  return {};
}

ToolError RunRealTool(const ToolRun& run, int& status) {
  pid_t child = 0;
  if (ToolError error = LaunchRealTool(run, child)) return error;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(run.time_limit_seconds);
  bool stalled = false;
  const ToolEnd end = run.stall_limit_seconds > 0
                          ? AwaitProgress(child, deadline, run.stall_limit_seconds, stalled)
                          : AwaitEnd(child, deadline);
  StopOnSignal(0);
  if (ToolError lost = LostChildFailure(end)) return lost;
  if (stalled) {
    return ToolFailure(run.program + " read and wrote nothing for " +
                       std::to_string(run.stall_limit_seconds) +
                       " seconds and was stopped: it made no progress");
  }
  if (end.timed_out) {
    return ToolFailure(run.program + " did not finish within " +
                       std::to_string(run.time_limit_seconds) + " seconds and was stopped");
  }
  if (end.signal != 0) {
    return ToolFailure(run.program + " was ended by signal " + std::to_string(end.signal));
  }
  status = end.status;
  return {};
}

ToolError AwaitLaunchedTool(pid_t child, std::chrono::steady_clock::time_point deadline,
                            ToolEnd& end) {
  end = AwaitEnd(child, deadline);
  return LostChildFailure(end);
}

int StallLimit() {
  return ToolStallLimitSetting().value_or(60);
}

int TimeLimitFor(uint64_t bytes_to_read) {
  return ToolTimeLimitSetting().value_or(
      static_cast<int>(600 + std::min<uint64_t>(bytes_to_read >> 20, 1'000'000)));
}
