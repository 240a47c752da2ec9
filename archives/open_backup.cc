/*
 * Picks a board's archive by date, or the newest, and opens it; each refusal ends in Fail with its
 * reason.
 */
#include "archives/open_backup.h"

#include <cstdlib>

#include "archives/board.h"
#include "platform/common/tool.h"
#include "system/environment.h"
#include "system/host_files.h"

OpenedArchive OpenBackupOf(const Board& board, std::optional<ArchiveDate> date,
                           const char* refused_as) {
  if (board.archiver == Archiver::kNone) {
    // Only the text for messages is set; no archive is opened.
    OpenedArchive copies;
    copies.shown = "the copies in " + board.backup_shown;
    return copies;
  }
  const DatedArchive dated = date ? DatedArchiveOf(board, *date) : NewestDatedArchive(board);
  // The day is checked first, so an archive that is not its day's is refused before it is opened.
  std::string why = dated.not_its_day;
  if (!why.empty()) Fail(dated.name + " in " + board.backup_shown + " " + why + "; " + refused_as);
  OpenedArchive archive = OpenArchive(board, dated.name, why);
  if (!why.empty()) Fail(archive.shown + " " + why + "; " + refused_as);
  return archive;
}

int OpenScratchDirectory() {
  const std::string path = TemporaryDirectory();
  const int fd = OpenDirectory(path);
  if (fd < 0) Fail("cannot open " + path + " for a private work directory: " + SystemError());
  return fd;
}
