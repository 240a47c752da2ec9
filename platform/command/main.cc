// vaultix-cmd /C LINE: carries out one DOS command line and exits with its
// status.  The line never reaches a shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/dos_path.h"
#include "platform/command/command_line.h"
#include "platform/command/del_command.h"
#include "platform/command/dos_messages.h"
#include "platform/command/program_search.h"
#include "toolkit/tool.h"

namespace {

constexpr int kNotFoundStatus = 127;
constexpr int kCannotRunStatus = 126;

[[noreturn]] void Stop(std::string_view message, int status) {
  Say(message);
  std::exit(status);
}

// DOS paths become host paths; anything else passes unchanged.
std::string HostArgument(const std::string& argument) {
  if (!LooksLikeDosPath(argument)) return argument;
  HostPath host = HostPathFor(argument);
  if (host.error != 0) Stop(PathErrorMessage(host.error), 1);
  return host.path;
}

// Makes the opened file the command's descriptor standard.  An open that
// landed on standard itself is kept, never closed: the command would get
// the descriptor closed and its next opened file in its place.
void Install(int fd, int standard) {
  if (fd == standard) {
    fcntl(fd, F_SETFD, 0);
    return;
  }
  dup2(fd, standard);
  close(fd);
}

void Redirect(const CommandLine& line) {
  if (!line.input.empty()) {
    std::string path = IsNullDevice(line.input) ? "/dev/null" : HostArgument(line.input);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Stop(kFileNotFoundText, 1);
    Install(fd, 0);
  }
  if (!line.output.empty()) {
    std::string path = IsNullDevice(line.output) ? "/dev/null" : HostArgument(line.output);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (line.append ? O_APPEND : O_TRUNC);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) Stop(kFileCreationErrorText, 1);
    Install(fd, 1);
  }
}

int RunProgram(const std::string& program, std::vector<std::string> texts) {
  pid_t child = 0;
  if (StartChild({.program = program, .argv = std::move(texts)}, child) != 0) {
    Say(kBadCommandText);
    return kCannotRunStatus;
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
  const std::vector<std::string> arguments = StartTool(kTool, argc, argv);
  const std::string option = arguments.empty() ? "" : arguments.front();
  if (option != "/C" && option != "/c") ExitWith(UsageFailure(kTool));
  std::string text;
  for (size_t i = 1; i < arguments.size(); ++i) text += (i > 1 ? " " : "") + arguments[i];

  CommandLine line = ParseCommandLine(text);
  if (line.syntax_error) Stop(kSyntaxErrorText, 1);
  if (line.words.empty()) {
    Redirect(line);
    return 0;
  }
  const std::string& command = line.words.front();
  if (SameDosName(command, "del")) {
    Redirect(line);
    return RunDel(std::vector<std::string>(line.words.begin() + 1, line.words.end()));
  }
  std::string program;
  if (const ToolError error = FindProgram(command, program)) ExitWith(error);
  if (program.empty()) Stop(kBadCommandText, kNotFoundStatus);
  std::vector<std::string> program_arguments{program};
  for (size_t i = 1; i < line.words.size(); ++i) {
    program_arguments.push_back(HostArgument(line.words[i]));
  }
  Redirect(line);
  return RunProgram(program, std::move(program_arguments));
}
