/*
 * Finds the real archiver behind an adapter of the same name, runs it under a time limit, and
 * tells a run that ended by itself from one that was stopped or killed. RunTool ties the steps
 * together: StartRealTool starts the child and registers it with StopOnSignal, AwaitRealTool reaps
 * it, and WhyRunFailed judges the ToolEnd. A caller that takes the steps singly has to clear
 * StopOnSignal itself once the child is reaped.
 */
#include "platform/common/real_tool.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/common/files.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/child_process.h"
#include "system/program_places.h"

namespace {

constexpr const char* kAdapterMark = "VAULTIX_ADAPTER";

// Device and inode are compared, and stat follows links, so a link to this program under another
// name is still recognised.
bool IsThisProgram(const struct stat& candidate) {
  struct stat self;
  const std::string own = OwnProgramPath();
  return !own.empty() && stat(own.c_str(), &self) == 0 && self.st_dev == candidate.st_dev &&
         self.st_ino == candidate.st_ino;
}

// Our programs live together in one directory, where the adapters bear the
// real tools' names: nothing there is ever a real tool.
bool IsOurProgramDirectory(const std::string& directory) {
  const std::string own = OwnProgramDirectory();
  struct stat ours, candidate;
  return !own.empty() && stat(own.c_str(), &ours) == 0 &&
         stat(directory.c_str(), &candidate) == 0 && ours.st_dev == candidate.st_dev &&
         ours.st_ino == candidate.st_ino;
}

}  // namespace

std::string FindRealTool(const std::string& name, const std::string& fallback) {
  const char* mark = std::getenv(kAdapterMark);
  // StartRealTool puts the base name of the program it starts into the child's environment. If
  // that program leads back here, say a script named arj that calls our arj, the mark equals the
  // name and the fallback is taken; searching PATH again would find the same script and loop.
  if (mark != nullptr && name == mark) return fallback;
  for (const std::string& directory : PathDirectories()) {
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
  start.started = [](pid_t child) { StopOnSignal(child); };
  pid_t child = 0;
  if (const int failed = StartChild(start, child); failed != 0) {
    Fail("cannot start " + run.program + ": " + SystemError(failed));
  }
  return child;
}

ToolEnd AwaitRealTool(pid_t child, std::chrono::steady_clock::time_point deadline) {
  ToolEnd end;
  int status = 0;
  if (!WaitForChildUntil(child, deadline, status)) {
    // SIGKILL cannot be caught, and the wait after it reaps the child, so the tool writes nothing
    // once this returns.
    kill(child, SIGKILL);
    WaitForChild(child);
    end.timed_out = true;
    return end;
  }
  if (status == kLostChild) Fail("lost the real tool: " + SystemError());
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  // A child ended by a signal gets status 0 too, so timed_out and signal have to be looked at
  // before status.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return end;
}

int RunTool(const ToolRun& run) {
  const pid_t child = StartRealTool(run);
  const ToolEnd end = AwaitRealTool(
      child, std::chrono::steady_clock::now() + std::chrono::seconds(run.time_limit_seconds));
  // The child is reaped by now and its pid may go to another process, which the signal handler
  // must not kill.
  StopOnSignal(0);
  if (const std::string why = WhyRunFailed(run, end); !why.empty()) Fail(why);
  return end.status;
}

std::string WhyRunFailed(const ToolRun& run, const ToolEnd& end) {
  if (end.timed_out) {
    return run.program + " did not finish within " + std::to_string(run.time_limit_seconds) +
           " seconds and was stopped";
  }
  if (end.signal != 0) return run.program + " was ended by signal " + std::to_string(end.signal);
  // An exit status other than 0 is no failure here; RunTool returns it for the caller to judge.
  return "";
}

int TimeLimitFor(uint64_t bytes_to_read) {
  if (const char* limit = std::getenv("VAULTIX_TOOL_TIME_LIMIT")) {
    int seconds = std::atoi(limit);
    if (seconds > 0) return seconds;
  }
  // Ten minutes plus a second for each whole MiB: 250 MiB gives 850 seconds. The cap on the added
  // part keeps the sum within an int.
  return static_cast<int>(600 + std::min<uint64_t>(bytes_to_read >> 20, 1'000'000));
}
