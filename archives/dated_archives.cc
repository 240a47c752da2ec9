/*
 * Lists the backup directory's archives of the configured extension, picks the one for a date, and
 * opens an archive by name. Everything goes through the descriptor board.backup_fd and not through
 * a path, so the directory must be open first. DatedArchiveOf relies on the listing's order when
 * several names carry one date.
 */
#include "archives/dated_archives.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "archives/board.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

std::vector<DatedArchive> DatedArchives(const Board& board) {
  std::vector<DatedArchive> found;
  // With an empty extension, a bare name such as 12-24-26 would count as an archive.
  if (board.extension.empty()) return found;
  // closedir also closes the descriptor it was given, so it gets a duplicate and backup_fd stays
  // open.
  const int listing = dup(board.backup_fd);
  DIR* directory = listing < 0 ? nullptr : fdopendir(listing);
  if (directory == nullptr)
    Fail("cannot read the backup directory " + board.backup_shown + ": " + SystemError());
  // The duplicate shares its read position with backup_fd; without the rewind, a second listing
  // would begin where the last one ended.
  rewinddir(directory);
  while (const dirent* entry = readdir(directory)) {
    const auto date = DateOfArchiveName(entry->d_name, board.extension);
    if (!date) continue;
    struct stat info;
    // A link is judged as itself and so fails the regular file test; an entry that has vanished
    // since readdir is passed over.
    if (fstatat(board.backup_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) found.push_back({entry->d_name, *date});
  }
  closedir(directory);
  // The exact extension first, as the backup run finds the day's archive.
  std::sort(found.begin(), found.end(), [](const DatedArchive& a, const DatedArchive& b) {
    // By date, because names begin with the month: 01-02-27 sorts before 12-30-26 as text but is
    // the newer.
    if (a.date != b.date) return a.date > b.date;
    return a.name < b.name;
  });
  return found;
}

DatedArchive DatedArchiveOf(const Board& board, const ArchiveDate& date) {
  const std::string exact = StampOf(date) + board.extension;
  const std::vector<DatedArchive> all = DatedArchives(board);
  const DatedArchive* chosen = nullptr;
  for (const DatedArchive& archive : all) {
    if (archive.date != date) continue;
    if (chosen == nullptr || archive.name == exact) chosen = &archive;
  }
  if (chosen == nullptr) {
    Fail("no archive of " + StampOf(date) + " (" + exact + ") in " + board.backup_shown);
  }
  return *chosen;
}

// The descriptor can be open even when why is set, so closing it falls to the caller in both
// cases.
OpenedArchive OpenArchive(const Board& board, const std::string& name, std::string& why) {
  OpenedArchive archive;
  archive.name = name;
  archive.shown = name + " in " + board.backup_shown;
  why.clear();
  archive.fd = OpenInDirectory(board.backup_fd, name, O_RDONLY);
  if (archive.fd < 0) {
    why = errno == ELOOP ? "is a link" : "cannot be opened: " + SystemError();
    return archive;
  }
  // Checks the file that was opened, not the name, which could lead to another file by now.
  if (fstat(archive.fd, &archive.info) != 0) {
    why = "cannot be read: " + SystemError();
  } else {
    why = WhyNotOwnRegularFile(archive.info);
  }
  if (why.empty()) BlockFromNowOn(archive.fd);
  return archive;
}
