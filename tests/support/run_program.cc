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

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COMSPEC=", 8) == 0) continue;
    env.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    size_t equals = change.find('=');
    std::string name = change.substr(0, equals);
    std::erase_if(
        env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (equals != std::string::npos) env.push_back(change);
  }
  return env;
}

int WaitForExit(int pid, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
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

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  TempDir scratch;
  std::string out_path = scratch / "stdout", err_path = scratch / "stderr";
  std::string in_path = "/dev/null";
  if (!run.input.empty()) in_path = scratch.Write("stdin", run.input);

  std::vector<std::string> argv_texts{run.program};
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_texts = ChildEnvironment(run.env);
  std::vector<char*> argv = Pointers(argv_texts), envp = Pointers(env_texts);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal, as under a scheduler
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProgramResult result;
  result.exit_status = WaitForExit(pid, run.timeout_seconds);
  result.output = ReadFile(out_path);
  result.errors = ReadFile(err_path);
  return result;
}

std::string WriteRecordingInterpreter(const std::string& directory, const std::string& log,
                                      bool carry_out) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + log + "'\n";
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
