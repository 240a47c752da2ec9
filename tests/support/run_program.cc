/*
 * Runs a program to its end and returns what it wrote: ChildEnvironment prepares the variables,
 * StartChild launches the process, WaitForExit polls it, and the output files are read once it has
 * gone. ProgramPath depends on VAULTIX_BIN in the environment. The pinned time is shared state:
 * whichever caller asks first fixes it for the whole test process.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "host/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

std::string ProgramPath(const std::string& name) {
  const char* bin = std::getenv("VAULTIX_BIN");
  if (bin == nullptr) {
    ADD_FAILURE() << "VAULTIX_BIN is not set: run the tests through ctest";
    return name;
  }
  return std::string(bin) + "/" + name;
}

namespace {

time_t PinnedMoment() {
  // Initialised on the first call only, so PinnedClock and PinnedLocalTime describe the same
  // second however far apart they are called.
  static const time_t moment = time(nullptr);
  return moment;
}

}  // namespace

const std::string& PinnedClock() {
  static const std::string text = [] {
    const struct tm local = PinnedLocalTime();
    char moment[32];
    strftime(moment, sizeof moment, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(moment);
  }();
  return text;
}

struct tm PinnedLocalTime() {
  const time_t moment = PinnedMoment();
  struct tm local {};
  localtime_r(&moment, &local);
  return local;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  // The defaults go in front of the caller's changes, so that a COMSPEC or VAULTIX_CLOCK entry
  // among those comes later and can override them.
  std::vector<std::string> removed_first{"COMSPEC", "VAULTIX_CLOCK=" + PinnedClock()};
  removed_first.insert(removed_first.end(), changes.begin(), changes.end());
  return EnvironmentWith(removed_first);
}

int WaitForExit(int pid, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so each round checks the deadline
  // and sleeps 2 ms. A child killed at the deadline is waited for again, which reaps it and fills
  // status: SIGKILL is 9, giving 137.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "program did not end within " << timeout_seconds << " s; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ProgramResult RunProgram(const ProgramRun& run) {
  // scratch must outlive the child and both ReadFile calls, since its destructor removes the
  // files.
  TempDir scratch;
  std::string out_path = run.output_file.empty() ? scratch / "stdout" : run.output_file;
  std::string err_path = scratch / "stderr";
  std::string in_path = "/dev/null";
  if (!run.input.empty()) in_path = scratch.Write("stdin", run.input);

  // No controlling terminal, as under a scheduler.
  ChildStart start{.program = run.program,
                   .argv = {run.program},
                   .environment = ChildEnvironment(run.env),
                   .input = in_path,
                   .new_session = true};
  start.argv.insert(start.argv.end(), run.args.begin(), run.args.end());
  if (!run.directory.empty()) {
    start.directory = open(run.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start.directory < 0) return ProgramResult{126, "", ""};
  }
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  start.descriptors = {{out, 1}, {err, 2}};
  pid_t pid = -1;
  const int failed = StartChild(start, pid);
  for (int fd : {out, err, start.directory}) {
    if (fd >= 0) close(fd);
  }
  // As a shell says of a program it cannot start.
  if (failed != 0) return ProgramResult{127, "", run.program + ": " + std::strerror(failed) + "\n"};
  ProgramResult result;
  result.exit_status = WaitForExit(pid, run.timeout_seconds);
  result.output = ReadFile(out_path);
  result.errors = ReadFile(err_path);
  return result;
}

std::string WriteRecordingInterpreter(const std::string& directory, const std::string& log,
                                      bool carry_out) {
  // The log path stands in single quotes, so it must not contain one. printf takes the command as
  // the argument of %s, which keeps its backslashes and percent signs literal.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + log + "'\n";
  // exec replaces the shell, so the caller sees the real interpreter's exit status.
  script += carry_out ? "exec '" + ProgramPath("vaultix-cmd") + "' \"$@\"\n" : "exit 0\n";
  std::string path = directory + "/record.sh";
  WriteFile(path, script);
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> RecordedLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ConfigText(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text;
}

std::string AsanOptionsWithoutLeakCheck() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // An option given later wins, so detect_leaks=0 goes last: abort_on_error=1 becomes
  // abort_on_error=1:detect_leaks=0.
  return (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
}
