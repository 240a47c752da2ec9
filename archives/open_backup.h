// The archive a subcommand reads, opened and unpacked for it.
#pragma once

#include <optional>
#include <string>

#include "archives/archive_dates.h"
#include "archives/dated_archives.h"
#include "board/board.h"

// The archive of the date, or the newest; for NONE the copies in the backup
// directory.  Fails with the reason when there is none or it is not ours.
OpenedArchive OpenBackupOf(const Board& board, std::optional<ArchiveDate> date,
                           const char* refused_as);

// The private directory for work that leaves nothing behind: TMPDIR's, else /tmp.
int OpenScratchDirectory();
