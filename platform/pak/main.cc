// pak COMMAND ARCHIVE [FILE...]: PAK archives through Debian's arc, made safe
// for the backup run.
#include <string>
#include <vector>

#include "platform/pak/pak_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = StartTool(kPakAdapter.tool, argc, argv);
  int status = 0;
  if (const ToolError error = RunAdapter(kPakAdapter, arguments, status)) ExitWith(error);
  return status;
}
