// The archive a subcommand reads, opened and unpacked for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "archives/disk/archive_dates.h"
#include "archives/disk/dated_archives.h"
#include "board/board.h"

// The archive of the date, or the newest; for NONE the copies in the backup
// directory.  Fails with the reason when there is none or it is not ours.
ArchiveError OpenBackupOf(const Board& board, std::optional<ArchiveDate> date,
                          const char* refused_as, OpenedArchive& archive);

// What keeps the archive from being whole and complete (its own test, the
// ten members); empty when it is.
ArchiveError ProblemsOf(const Board& board, const OpenedArchive& archive,
                        std::vector<std::string>& problems);

// Extracts the members (all ten when none are named) of the opened archive
// as extract does, into to, or a new directory default_to here.
ArchiveError ExtractFrom(const Board& board, const OpenedArchive& archive,
                         const std::vector<std::string>& names, const std::string& to,
                         const std::string& default_to, bool force);

// The private directory for work that leaves nothing behind: TMPDIR's, else /tmp.
ArchiveError OpenScratchDirectory(int& fd);
