#include "archives/open_backup.h"

#include <cstdlib>

#include "archives/board.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

std::string BackupNameOf(std::optional<ArchiveDate> date) {
  if (date) return DatedArchiveOf(*date).name;
  const std::vector<DatedArchive> all = DatedArchives();
  if (all.empty()) {
    Fail("no dated archive (mm-dd-yy" + TheBoard().extension + ") in " + TheBoard().backup_shown);
  }
  return all.front().name;
}

OpenedArchive OpenBackupOf(std::optional<ArchiveDate> date, const char* refused_as) {
  const BoardValues& board = TheBoard();
  if (board.archiver == Archiver::kNone) {
    OpenedArchive copies;
    copies.shown = "the copies in " + board.backup_shown;
    return copies;
  }
  std::string why;
  OpenedArchive archive = OpenArchive(BackupNameOf(date), why);
  if (!why.empty()) Fail(archive.shown + " " + why + "; " + refused_as);
  return archive;
}

int OpenScratchDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string path = tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp";
  const int fd = OpenDirectory(path);
  if (fd < 0) Fail("cannot open " + path + " for a private work directory: " + SystemError());
  return fd;
}
