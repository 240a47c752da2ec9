#include "toolkit/tool.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/help_and_version.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/reason_channel.h"
#include "host/shown_text.h"
#include "toolkit/temporaries.h"

namespace {

const ToolInfo* current_tool = nullptr;

}  // namespace

ToolStart StartTool(const ToolInfo& tool, int argc, char** argv) {
  if (!OpenMissingStandardDescriptors()) return {.ended = 1};
  current_tool = &tool;
  // A file size limit then fails the write, which cleans up, instead of
  // killing the tool with its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  if (AnsweredHelpOrVersion(argc, argv, tool.name, ToolHelp(tool) + "\n")) return {.ended = 0};
  // argc is 0 for a program started with an empty argv.
  if (argc < 2) return {};
  return {.arguments = std::vector<std::string>(argv + 1, argv + argc)};
}

std::string ToolHelp(const ToolInfo& tool) {
  return std::string("Usage: ") + tool.usage + "\n\n" + tool.summary;
}

void Say(std::string_view line) {
  WriteAll(1, ShownText(line, /*keep_line_ends=*/true) + "\n");
}

ToolError UsageFailure(const ToolInfo& tool) {
  return ToolFailure(std::string("usage: ") + tool.usage);
}

void Fail(std::string_view message, int status) {
  WriteAll(ReasonChannel(), std::string(current_tool ? current_tool->name : "vaultix") + ": " +
                                ShownText(message, /*keep_line_ends=*/true) + "\n");
  RemoveTemporaries();
  std::exit(status);
}

void ExitWith(const ToolError& error) {
  Fail(error.reason, error.status);
}
