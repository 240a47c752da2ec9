// arj COMMAND [-SWITCH...] ARCHIVE [FILE...]: Debian's arj, made safe for the
// backup run.
#include <string>
#include <vector>

#include "platform/arj/arj_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "arj", "arj COMMAND [-SWITCH...] ARCHIVE [FILE...]",
      "Runs the real arj (the next arj on PATH, else /usr/bin/arj) for the commands\n"
      "a, u, f, d, l, v and t. ARCHIVE without extension means ARCHIVE.ARJ, found\n"
      "ignoring case. Files are stored without their path. An update works on a copy\n"
      "beside the archive and replaces the archive only when arj succeeded. The exit\n"
      "status is arj's."};
  StartTool(kTool, argc, argv);
  int status = 0;
  if (const ToolError error = RunArj(std::vector<std::string>(argv + 1, argv + argc), status)) {
    ExitWith(error);
  }
  return status;
}
