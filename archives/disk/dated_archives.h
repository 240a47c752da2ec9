// The dated archives in the backup directory, and opening one of them so
// that nobody who can write the directory can put another file in its
// place.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "archives/common/board.h"
#include "archives/disk/archive_dates.h"

struct DatedArchive {
  std::string name;  // as it is in the backup directory
  ArchiveDate date;
  Archiver format = Archiver::kZip;
  // Set when its last change was not on the day in its name (nor the next,
  // for a run that began before midnight): an old archive renamed.  Such an
  // archive is never taken for that day's.
  std::string not_its_day;
};

// The regular files of the backup directory named after a date with the
// configured archiver's extension, newest first.  Nothing else is listed.
ArchiveError DatedArchives(const Board& board, std::vector<DatedArchive>& found);
// As DatedArchives, with those of the other formats too (left from before
// the archiver was changed); of one date, the configured format first.
ArchiveError DatedArchivesOfEveryFormat(const Board& board, std::vector<DatedArchive>& found);

// The archive of that date: the one the backup run would update when
// several names differ only in case, else one of a former archiver's
// format.  Fails when there is none.
ArchiveError DatedArchiveOf(const Board& board, const ArchiveDate& date, DatedArchive& dated);
// The newest archive dated today or before; a date after today is never
// the newest.  Fails when there is none.
ArchiveError NewestDatedArchive(const Board& board, DatedArchive& newest);

struct OpenedArchive {
  std::string name;                   // in the backup directory; empty for NONE's copies
  std::string shown;                  // for messages
  int fd = -1;                        // open for reading; -1 for NONE's copies
  Archiver format = Archiver::kNone;  // by the name's extension
  struct stat info {};
};

// Opens the archive without following a link; empty why when it is a
// regular file of the running user, else why it is not read.
OpenedArchive OpenArchive(const Board& board, const std::string& name, std::string& why);
