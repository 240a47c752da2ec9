// pak COMMAND ARCHIVE [FILE...]: PAK archives through Debian's arc, made safe
// for the backup run.
#include <string>
#include <vector>

#include "platform/pak/pak_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  const ToolStart start = StartTool(kPakAdapter.tool, argc, argv);
  if (start.ended) return *start.ended;
  const std::vector<std::string>& arguments = start.arguments;
  int status = 0;
  if (const ToolError error = RunAdapter(kPakAdapter, arguments, status)) ExitWith(error);
  return status;
}
