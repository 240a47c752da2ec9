// pkzip [-a] [-ex] [-v] ARCHIVE [FILE...]: the ZIP archiver of the backup run.
#include <string>
#include <vector>

#include "host/dos_path.h"
#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/pkzip/chunk_deflate.h"
#include "platform/pkzip/zip_update.h"
#include "toolkit/tool.h"

namespace {

// DeflateChunk uses this level as it stands; only kStrongestDeflateLevel makes it probe each chunk
// and pick a level from 7 to 12.
constexpr int kDefaultLevel = 6;

}  // namespace

// Reads the whole command line before touching the archive, so switches may stand before, between
// or after the names. The first name is the archive and the rest are files to add.
int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "pkzip", "pkzip [-a] [-ex] [-v] ARCHIVE [FILE...]",
      "Adds each FILE to the ZIP archive (-a, the default), creating it when absent,\n"
      "or lists it (-v). ARCHIVE without extension means ARCHIVE.ZIP; an existing\n"
      "archive is found ignoring case. Entries are stored without their path, in\n"
      "capitals, with their DOS date and time; an entry of the same name is replaced.\n"
      "-ex compresses the most. The archive is replaced only by a complete, checked\n"
      "new one."};
  const ToolStart start = StartTool(kTool, argc, argv);
  if (start.ended) return *start.ended;
  const std::vector<std::string>& arguments = start.arguments;
  bool list = false;
  int level = kDefaultLevel;
  std::vector<std::string> names, entry_names;
  for (const std::string& argument : arguments) {
    std::string option = DosLowerCase(argument);
    // Adding is what happens without -v, so -a changes nothing and does not cancel a -v given
    // beside it.
    if (option == "-a") continue;
    if (option == "-ex") {
      level = kStrongestDeflateLevel;
    } else if (option == "-v") {
      list = true;
    } else if (!argument.empty() && argument.front() == '-') {
      Fail("unknown switch " + argument + "; " + kTool.usage);
    } else {
      // The empty string appended here is filled in by the call, and names.back() below reads it.
      if (const ToolError error = HostPathOfArgument(argument, names.emplace_back())) {
        ExitWith(error);
      }
      // A DOS path's entry carries its DOS name, never the host name that
      // happened to match it.
      const std::string dos_name = DosNameOf(argument.substr(argument.find_last_of("\\/:") + 1));
      // Pushed for the archive's name too, so that both lists keep the same indices. In the substr
      // above, an argument without a separator gives npos + 1, which wraps to 0 and keeps it
      // whole.
      entry_names.push_back(
          LooksLikeDosPath(argument) && !dos_name.empty() ? dos_name : EntryNameOf(names.back()));
    }
  }
  if (names.empty()) ExitWith(UsageFailure(kTool));
  std::string archive;
  if (const ToolError error = ArchivePathOf(names.front(), ".ZIP", archive)) ExitWith(error);
  if (list) {
    if (names.size() > 1) Fail("-v lists the whole archive; name no files");
    if (const ToolError error = ListZip(archive)) ExitWith(error);
    return 0;
  }
  if (names.size() == 1) Fail("no file to add to " + archive);
  // Skipping element 0 of both lists drops the archive and leaves each file paired with its entry
  // name.
  if (const ToolError error =
          AddToZip(archive, std::vector<std::string>(names.begin() + 1, names.end()), level,
                   std::vector<std::string>(entry_names.begin() + 1, entry_names.end()))) {
    ExitWith(error);
  }
  return 0;
}
