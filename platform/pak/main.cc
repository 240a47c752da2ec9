// pak COMMAND ARCHIVE [FILE...]: PAK archives through Debian's arc, made safe
// for the backup run.
#include <string>
#include <vector>

#include "platform/pak/pak_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  StartTool(kPakAdapter.tool, argc, argv);
  int status = 0;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const ToolError error = RunAdapter(kPakAdapter, arguments, status)) ExitWith(error);
  return status;
}
