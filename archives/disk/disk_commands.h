// The subcommands over the dated archives on disk.  Each returns the exit
// status, or the failure that ended its work, for main to write out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "archives/common/board.h"
#include "archives/disk/archive_dates.h"

CommandEnd ListArchives(const Board& board);
// date: none for the newest.  max_age_hours: also a problem when the
// backup was written longer ago than that.
CommandEnd VerifyArchive(const Board& board, std::optional<ArchiveDate> date, bool quiet,
                         std::optional<long> max_age_hours);
// One line on the newest good archive and the event log; exit 0 only when
// the newest archive is good and written within the hours.  missing: why
// the backup directory cannot be opened (backup_fd -1), or empty.
CommandEnd ShowStatus(const Board& board, long max_age_hours, bool prometheus,
                      const std::string& missing);
// names: none for all ten; to: empty for a new directory named after the date.
CommandEnd ExtractMembers(const Board& board, std::optional<ArchiveDate> date,
                          const std::vector<std::string>& names, const std::string& to, bool force);
// names: none for all ten.
CommandEnd RestoreMembers(const Board& board, std::optional<ArchiveDate> date,
                          const std::vector<std::string>& names, bool force, bool dry_run);
