/*
 * Describes arj to the shared adapter code as one constant record of texts, settings and
 * callbacks. The callbacks build arj's arguments, choose where a member is placed and derive a
 * test run from an update.
 */
#include "platform/arj/arj_adapter.h"

#include "formats/arj_members.h"
#include "host/path_rules.h"
#include "platform/common/archiver_adapter.h"

namespace {

// Bare names, no progress indicator (it writes backspaces), no questions.
void ArjWords(const AdapterCommand& command, ToolRun& run) {
  run.environment = {"ARJ_SW"};
  run.args = {command.command};
  if (command.adds) run.args.push_back("-e");
  run.args.insert(run.args.end(), {"-i", "-y"});
  // The caller's switches come after the fixed ones; the archive and file names are not added
  // here.
  run.args.insert(run.args.end(), command.switches.begin(), command.switches.end());
}

// The directory part is dropped, so docs/A.TXT becomes members/A.TXT, and two paths with the same
// base name get the same place.
ToolError ArjPlacedAs(const std::string& path, std::string& placed) {
  placed = "members/" + BaseNameOf(path);
  return {};
}

// Copying the update's run keeps its other settings, the environment among them; only the
// arguments are replaced, to test the copy.
ToolRun ArjTest(const ToolRun& update, const std::string& copy_name) {
  ToolRun test = update;
  test.args = {"t", "-i", "-y", copy_name};
  return test;
}

}  // namespace

const ArchiverAdapter kArjAdapter = {
    .tool = {"arj", "arj COMMAND [-SWITCH...] ARCHIVE [FILE...]",
             "Runs the real arj (the next arj on PATH, else /usr/bin/arj) for the commands\n"
             "a, u, f, d, l, v and t. ARCHIVE without extension means ARCHIVE.ARJ, found\n"
             "ignoring case. Files are stored without their path. An update works on a copy\n"
             "beside the archive and replaces the archive only when arj succeeded. The exit\n"
             "status is arj's."},
    .commands = "a, u, f, d, l, v or t",
    .extension = ".ARJ",
    .holder = "an ARJ archive",
    .takes_d = true,
    .takes_switches = true,
    .reads_members = true,
    .real = "arj",
    .real_fallback = "/usr/bin/arj",
    .words = ArjWords,
    .placed_as = ArjPlacedAs,
    .test = ArjTest,
    .read_members = ReadArjMembers,
    .checksum = ArjCrc,
};
