// arj COMMAND [-SWITCH...] ARCHIVE [FILE...]: Debian's arj, made safe for the
// backup run.
#include <string>
#include <vector>

#include "platform/arj/arj_adapter.h"
#include "platform/common/tool.h"

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "arj", "arj COMMAND [-SWITCH...] ARCHIVE [FILE...]",
      "Runs the real arj (the next arj on PATH, else /usr/bin/arj) for the commands a, u,\n"
      "f, d, l, v and t. ARCHIVE without extension means ARCHIVE.ARJ, found ignoring case.\n"
      "Files are stored without their path. An update works on a copy beside the archive\n"
      "and replaces the archive only when arj succeeded. The exit status is arj's."};
  StartTool(kTool, argc, argv);
  return RunArj(std::vector<std::string>(argv + 1, argv + argc));
}
