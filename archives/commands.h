// The four subcommands.  Each returns the exit status; a failure that ends
// the work goes through Fail with its reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/archive_dates.h"
#include "board/board.h"

// Exit statuses besides 0; a vaultix.cfg that cannot be read ends with the
// backup run's error number instead.
inline constexpr int kFoundProblem = 1;  // damaged, incomplete, refused or failed
inline constexpr int kUsageError = 2;

int ListArchives(const Board& board);
// date: none for the newest.
int VerifyArchive(const Board& board, std::optional<ArchiveDate> date, bool quiet);
// names: none for all ten; to: empty for a new directory named after the date.
int ExtractMembers(const Board& board, std::optional<ArchiveDate> date,
                   const std::vector<std::string>& names, const std::string& to, bool force);
int PruneArchives(const Board& board, long keep_days, long keep_last, bool dry_run);
