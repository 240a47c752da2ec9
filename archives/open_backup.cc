#include "archives/open_backup.h"

#include <cstdlib>

#include "archives/board.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

OpenedArchive OpenBackupOf(const Board& board, std::optional<ArchiveDate> date,
                           const char* refused_as) {
  if (board.archiver == Archiver::kNone) {
    OpenedArchive copies;
    copies.shown = "the copies in " + board.backup_shown;
    return copies;
  }
  std::string name;
  if (date) {
    name = DatedArchiveOf(board, *date).name;
  } else {
    const std::vector<DatedArchive> all = DatedArchives(board);
    if (all.empty())
      Fail("no dated archive (mm-dd-yy" + board.extension + ") in " + board.backup_shown);
    name = all.front().name;
  }
  std::string why;
  OpenedArchive archive = OpenArchive(board, name, why);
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
