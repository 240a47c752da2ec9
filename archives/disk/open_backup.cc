/*
 * Finds and opens the archive a subcommand works on, and the directory it unpacks in. The
 * descriptor from OpenScratchDirectory is the caller's to close.
 */
#include "archives/disk/open_backup.h"

#include <cstdlib>

#include "archives/common/board.h"
#include "host/environment.h"
#include "host/host_io.h"
#include "host/path_walk.h"

ArchiveError OpenBackupOf(const Board& board, std::optional<ArchiveDate> date,
                          const char* refused_as, OpenedArchive& archive) {
  // The copies have no dated archive to look up, so the date is ignored and nothing is opened;
  // archive is reset and only shown is set.
  if (board.archiver == Archiver::kNone) {
    archive = {};
    archive.shown = "the copies in " + board.backup_shown;
    return {};
  }
  DatedArchive dated;
  if (ArchiveError error =
          date ? DatedArchiveOf(board, *date, dated) : NewestDatedArchive(board, dated)) {
    return error;
  }
  // Checked before OpenArchive, so an archive refused for this reason is not opened at all.
  std::string why = dated.not_its_day;
  if (!why.empty()) {
    return Failure(dated.name + " in " + board.backup_shown + " " + why + "; " + refused_as);
  }
  archive = OpenArchive(board, dated.name, why);
  if (!why.empty()) return Failure(archive.shown + " " + why + "; " + refused_as);
  return {};
}

ArchiveError OpenScratchDirectory(int& fd) {
  const std::string path = TemporaryDirectory();
  fd = OpenDirectory(path);
  if (fd < 0)
    return Failure("cannot open " + path + " for a private work directory: " + SystemError());
  return {};
}
