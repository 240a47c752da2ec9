#include "platform/pak/pak_adapter.h"

#include "formats/pak_members.h"
#include "host/dos_path.h"
#include "host/path_rules.h"
#include "platform/common/archiver_adapter.h"
#include "toolkit/tool.h"

namespace {

void PakWords(const AdapterCommand& command, ToolRun& run) {
  run.args = {command.command};
  // arc writes its temporary file in the work directory and renames it
  // over the copy; a relative name keeps it short whatever the path.
  if (command.adds) run.environment = {"TMPDIR=."};
}

// arc asks nothing about a name of eight plus three.
ToolError PakPlacedAs(const std::string& path, std::string& placed) {
  const std::string name = StoredNameOf(path);
  if (name.empty()) return ToolFailure(path + " has no DOS name to be stored under");
  placed = "names/" + name;
  return {};
}

// arc's own test misreads the last byte of some squeezed entries that it
// wrote correctly; nomarch reads them all.
ToolRun PakTest(const ToolRun& update, const std::string& copy_name) {
  ToolRun test = update;
  test.program = FindRealTool("nomarch", "/usr/bin/nomarch");
  test.environment.clear();
  test.args = {"-t", copy_name};
  return test;
}

}  // namespace

const ArchiverAdapter kPakAdapter = {
    .tool = {"pak", "pak COMMAND ARCHIVE [FILE...]",
             "Runs the real arc (the next arc on PATH, else /usr/bin/arc) for the commands\n"
             "a, u, f, l, v and t. ARCHIVE without extension means ARCHIVE.PAK, found\n"
             "ignoring case. Each file is stored under its DOS name of eight plus three\n"
             "characters; a missing file, or one of 4 GiB or more, is refused. An update\n"
             "works on a copy beside the archive and replaces the archive only when arc\n"
             "succeeded. The exit status is arc's."},
    .commands = "a, u, f, l, v or t",
    .extension = ".PAK",
    .holder = "a PAK archive",
    .real = "arc",
    .real_fallback = "/usr/bin/arc",
    .words = PakWords,
    .placed_as = PakPlacedAs,
    .test = PakTest,
    .read_members = ReadPakMembers,
    .checksum = PakCrc,
};

std::string StoredNameOf(const std::string& path) {
  return DosNameOf(BaseNameOf(path));
}
