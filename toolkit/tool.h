// What every platform tool shares: its name in messages, --help and
// --version, and the one way out on failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ToolInfo {
  const char* name;     // as typed, e.g. "dupekit"
  const char* usage;    // the synopsis lines of --help
  const char* summary;  // one paragraph after them
};

// Puts /dev/null on any of descriptors 0 to 2 that is closed, before
// anything else is opened; remembers the tool and answers --help or
// --version as the only argument; for anything else, gives the arguments
// after the program's name.
struct ToolStart {
  std::vector<std::string> arguments;
  // Set when the tool has done all it will: its main returns this status
  // (0 after --help or --version, 1 without standard descriptors).
  std::optional<int> ended;
};
ToolStart StartTool(const ToolInfo& tool, int argc, char** argv);
// The text of --help: "Usage: ", the synopsis, then the summary.
std::string ToolHelp(const ToolInfo& tool);

// Messages go to standard output, where DOS tools put them, so that a
// " > NUL" on the command line hides them as it hides everything else.
void Say(std::string_view line);

// What went wrong in a tool, returned up to its main, which alone says it
// and exits: status 0 is nothing wrong.
struct [[nodiscard]] ToolError {
  int status = 0;
  std::string reason;
  explicit operator bool() const { return status != 0; }
};
inline ToolError ToolFailure(std::string reason, int status = 1) {
  return ToolError{status, std::move(reason)};
}

// "usage: " and the tool's synopsis, for a command line it cannot take.
ToolError UsageFailure(const ToolInfo& tool);

// For a main: Fail with the error's reason and status.
[[noreturn]] void ExitWith(const ToolError& error);

// Writes "tool: message" where no " > NUL" throws the reason away: to the
// backup run's reason channel when it started the tool, else to standard
// error.  Then removes this run's temporary files and exits with the
// status.  Status 1 is a wrong command line or a failed operation.
[[noreturn]] void Fail(std::string_view message, int status = 1);

// SystemError(), the text of the current errno, is the host's.
#include "host/host_io.h"
