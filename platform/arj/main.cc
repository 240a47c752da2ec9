// arj COMMAND [-SWITCH...] ARCHIVE [FILE...]: Debian's arj, made safe for the
// backup run.
#include <string>
#include <vector>

#include "platform/arj/arj_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  const ToolStart start = StartTool(kArjAdapter.tool, argc, argv);
  if (start.ended) return *start.ended;
  const std::vector<std::string>& arguments = start.arguments;
  int status = 0;
  if (const ToolError error = RunAdapter(kArjAdapter, arguments, status)) ExitWith(error);
  return status;
}
