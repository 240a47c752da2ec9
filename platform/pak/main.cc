// pak COMMAND ARCHIVE [FILE...]: PAK archives through Debian's arc, made safe
// for the backup run.
#include <string>
#include <vector>

#include "platform/pak/pak_adapter.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "pak", "pak COMMAND ARCHIVE [FILE...]",
      "Runs the real arc (the next arc on PATH, else /usr/bin/arc) for the commands\n"
      "a, u, f, l, v and t. ARCHIVE without extension means ARCHIVE.PAK, found\n"
      "ignoring case. Each file is stored under its DOS name of eight plus three\n"
      "characters; a missing file, or one of 4 GiB or more, is refused. An update\n"
      "works on a copy beside the archive and replaces the archive only when arc\n"
      "succeeded. The exit status is arc's."};
  StartTool(kTool, argc, argv);
  int status = 0;
  if (const ToolError error = RunPak(std::vector<std::string>(argv + 1, argv + argc), status)) {
    ExitWith(error);
  }
  return status;
}
