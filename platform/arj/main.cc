// arj COMMAND [-SWITCH...] ARCHIVE [FILE...]: Debian's arj, made safe for the
// backup run.
#include <string>
#include <vector>

#include "platform/arj/arj_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  StartTool(kArjAdapter.tool, argc, argv);
  int status = 0;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const ToolError error = RunAdapter(kArjAdapter, arguments, status)) ExitWith(error);
  return status;
}
