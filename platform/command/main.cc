// vaultix-cmd /C LINE: carries out one DOS command line and exits with its
// status.  The line never reaches a shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"
#include "host/dos_path.h"
#include "platform/command/command_line.h"
#include "platform/command/del_command.h"
#include "platform/command/dos_messages.h"
#include "platform/command/program_search.h"
#include "toolkit/tool.h"

namespace {

// 127 and 126 are the statuses that Unix shells use for a command not found and one that cannot be
// run.
constexpr int kNotFoundStatus = 127;
constexpr int kCannotRunStatus = 126;

// What ends the command line in place of its command: a message as DOS
// words it, which main says, and the exit status.
struct [[nodiscard]] DosStop {
  std::string_view message;  // empty: nothing stopped the line
  int status = 1;
  explicit operator bool() const { return !message.empty(); }
};

int Said(const DosStop& stop) {
  Say(stop.message);
  return stop.status;
}

// DOS paths become host paths; anything else passes unchanged.
DosStop HostArgument(const std::string& argument, std::string& host_argument) {
  if (!LooksLikeDosPath(argument)) {
    host_argument = argument;
    return {};
  }
  HostPath host = HostPathFor(argument);
  if (host.error != 0) return {PathErrorMessage(host.error)};
  host_argument = host.path;
  return {};
}

// Makes the opened file the command's descriptor standard.  An open that
// landed on standard itself is kept, never closed: the command would get
// the descriptor closed and its next opened file in its place.
void Install(int fd, int standard) {
  if (fd == standard) {
    // open returns the lowest free descriptor, so this happens when standard was closed at the
    // start. The file was opened close-on-exec, and that flag must go or the command would lose
    // it.
    fcntl(fd, F_SETFD, 0);
    return;
  }
  // The duplicate does not inherit close-on-exec, so it reaches the command while the first
  // descriptor is closed.
  dup2(fd, standard);
  close(fd);
}

// The path a redirection names: the null device's, or its host path.
DosStop RedirectionPath(const std::string& named, std::string& path) {
  if (!IsNullDevice(named)) return HostArgument(named, path);
  path = "/dev/null";
  return {};
}

DosStop Redirect(const CommandLine& line) {
  std::string path;
  if (!line.input.empty()) {
    if (const DosStop stop = RedirectionPath(line.input, path)) return stop;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {kFileNotFoundText};
    Install(fd, 0);
  }
  if (!line.output.empty()) {
    if (const DosStop stop = RedirectionPath(line.output, path)) return stop;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (line.append ? O_APPEND : O_TRUNC);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return {kFileCreationErrorText};
    Install(fd, 1);
  }
  return {};
}

int RunProgram(const std::string& program, std::vector<std::string> texts) {
  pid_t child = 0;
  if (StartChild({.program = program, .argv = std::move(texts)}, child) != 0) {
    return Said({kBadCommandText, kCannotRunStatus});
  }
  const int status = WaitForChild(child);
  return status == kLostChild ? kCannotRunStatus : ExitStatusOf(status);
}

}  // namespace

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "vaultix-cmd", "vaultix-cmd /C COMMAND LINE",
      "Carries out one DOS command line and exits with its status. Blanks separate the\n"
      "words; \"> FILE\", \">> FILE\" and \"< FILE\" redirect, NUL is the null device;\n"
      "nothing else is special. Built in: del PATH (wildcards in the last part). Other\n"
      "commands are found in this program's directory, then on PATH, never in the\n"
      "current directory. DOS path arguments reach them as host paths (DOSDRIVES)."};
  const ToolStart start = StartTool(kTool, argc, argv);
  if (start.ended) return *start.ended;
  const std::vector<std::string>& arguments = start.arguments;
  const std::string option = arguments.empty() ? "" : arguments.front();
  if (option != "/C" && option != "/c") ExitWith(UsageFailure(kTool));
  std::string text;
  for (size_t i = 1; i < arguments.size(); ++i) text += (i > 1 ? " " : "") + arguments[i];

  CommandLine line = ParseCommandLine(text);
  if (line.syntax_error) return Said({kSyntaxErrorText});
  if (line.words.empty()) {
    if (const DosStop stop = Redirect(line)) return Said(stop);
    return 0;
  }
  const std::string& command = line.words.front();
  if (SameDosName(command, "del")) {
    if (const DosStop stop = Redirect(line)) return Said(stop);
    return RunDel(std::vector<std::string>(line.words.begin() + 1, line.words.end()));
  }
  std::string program;
  if (const ToolError error = FindProgram(command, program)) ExitWith(error);
  if (program.empty()) return Said({kBadCommandText, kNotFoundStatus});
  std::vector<std::string> program_arguments{program};
  for (size_t i = 1; i < line.words.size(); ++i) {
    if (const DosStop stop = HostArgument(line.words[i], program_arguments.emplace_back())) {
      return Said(stop);
    }
  }
  if (const DosStop stop = Redirect(line)) return Said(stop);
  return RunProgram(program, std::move(program_arguments));
}
