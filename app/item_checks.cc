#include "app/item_checks.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "app/failure_reasons.h"
#include "app/run_values.h"
#include "host/dos_path.h"
#include "host/host_files.h"
#include "system/failure_notes.h"

namespace {

constexpr std::string_view kNotBackedUp = "; not backed up";

// The directory itself or anything below it; both in the full form.
bool IsInside(const std::string& path, const std::string& directory) {
  if (path == directory) return true;
  const std::string prefix = directory.ends_with('\\') ? directory : directory + "\\";
  return path.starts_with(prefix);
}

// Copying a file onto itself empties it, and the delete line that follows
// in the archive run removes the live file.
bool IsTheSourceItself(const Board& board, const BackupItem& item) {
  const std::string source = HostPathOf(SourcePathOf(board, item));
  const std::string copy = HostPathOf(CopyPathOf(board, item));
  if (source.empty() || copy.empty()) return false;
  struct stat source_info {
  }, copy_info{};
  return stat(source.c_str(), &source_info) == 0 && stat(copy.c_str(), &copy_info) == 0 &&
         SameFile(source_info, copy_info);
}

// A DOS name means exactly one file: the source must be one host file, and
// the copy goes under its DOS name in capitals (or its line's spelling) with
// no look-alike beside it for a tool to take in its place.
std::string WhyNotOneFileEach(const Board& board, const BackupItem& item) {
  const HostPath source = HostPathFor(SourcePathOf(board, item));
  if (!source.ambiguity.empty())
    return "source " + SourcePathOf(board, item) + ": " + source.ambiguity;
  const HostPath copy = HostPathToWrite(CopyPathOf(board, item));
  if (!copy.ambiguity.empty()) return "copy " + CopyPathOf(board, item) + ": " + copy.ambiguity;
  return "";
}

}  // namespace

ItemRefusals CheckItems(const Board& board, const std::array<const BackupItem*, 10>& order) {
  ItemRefusals refused{};
  const std::string& backup_dir = board.backup_dir;
  const DosFullForm directory = FullFormOf(backup_dir);
  std::array<std::string, 10> copies;  // full forms of the copies that may be made
  for (size_t i = 0; i < order.size(); ++i) {
    const BackupItem& item = *order[i];
    const std::string copy = CopyPathOf(board, item);
    const DosFullForm full = FullFormOf(copy);
    // A name that has no full form names no file: the copy line fails on it.
    if (directory.error != 0 || full.error != 0) continue;
    if (!IsInside(full.path, directory.path)) {
      AddFailureNote("copy " + NamedOnHost(copy) + " would lie outside backup directory " +
                     NamedOnHost(backup_dir) + std::string(kNotBackedUp));
      refused[i] = true;
      continue;
    }
    if (IsTheSourceItself(board, item)) {
      AddFailureNote("copy " + NamedOnHost(copy) + " is the file " +
                     NamedOnHost(SourcePathOf(board, item)) + " itself" +
                     std::string(kNotBackedUp));
      refused[i] = true;
      continue;
    }
    if (const std::string why = WhyNotOneFileEach(board, item); !why.empty()) {
      AddFailureNote(why + std::string(kNotBackedUp));
      refused[i] = true;
      continue;
    }
    for (size_t earlier = 0; earlier < i && !refused[i]; ++earlier) {
      if (copies[earlier] != full.path) continue;
      AddFailureNote("copy " + NamedOnHost(copy) + " of " + SourcePathOf(board, item) +
                     " has the name of the copy of " + SourcePathOf(board, *order[earlier]) +
                     std::string(kNotBackedUp));
      refused[i] = true;
    }
    if (!refused[i]) copies[i] = full.path;
  }
  return refused;
}
