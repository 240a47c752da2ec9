// dupekit SOURCE DESTINATION: the copy command of the backup run.
#include <string>
#include <vector>

#include "platform/common/files.h"
#include "platform/dupekit/copy_file.h"
#include "toolkit/tool.h"

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "dupekit", "dupekit SOURCE DESTINATION",
      "Copies one file with its modification time. A reader of DESTINATION sees the old\n"
      "file or the whole copy, never a part; on failure DESTINATION is left as it was.\n"
      "DOS paths (C:\\PCB\\USERS) are read through DOSDRIVES."};
  const ToolStart start = StartTool(kTool, argc, argv);
  if (start.ended) return *start.ended;
  const std::vector<std::string>& arguments = start.arguments;
  // ExitWith has to end the run here, since the lines below index both arguments.
  if (arguments.size() != 2) ExitWith(UsageFailure(kTool));
  std::string source, destination;
  ToolError error = HostPathOfArgument(arguments[0], source);
  // Each step runs only while no error is set, so the first failure is the one reported and no
  // copy starts without both paths resolved. The destination is resolved as a name to write, which
  // also refuses a look-alike.
  if (!error) error = HostPathOfArgument(arguments[1], destination, /*to_write=*/true);
  if (!error) error = CopyFileAtomically(source, destination);
  if (error) ExitWith(error);
  return 0;
}
