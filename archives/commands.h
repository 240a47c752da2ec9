// The subcommands.  Each returns the exit status, or the failure that
// ended its work, for main to write out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/archive_dates.h"
#include "archives/archive_error.h"
#include "archives/retention.h"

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
// Sends what the remote lacks, each copy signed with the signing key, then
// applies the rules to the remote when given; dry_run: only says what the
// rules would remove, and sends nothing.
CommandEnd SendOffsite(const Board& board, const std::string& remote, const std::string& recipients,
                       const std::string& signing_key, const std::optional<RetentionRules>& prune,
                       bool dry_run);
// Each copy at the remote, and each the record says was sent there, checked
// against its signature and the record with the verify key alone; exit 1
// when one is missing, changed or not signed.
CommandEnd CheckOffsite(const Board& board, const std::string& remote,
                        const std::string& verify_key);
struct FetchKeys {
  std::string identity, verify_key;  // the age private key; the signing key's public half
};
// to: empty for a new directory named after the date, unless into_backup.
CommandEnd FetchArchive(const Board& board, const ArchiveDate& date, const std::string& remote,
                        const FetchKeys& keys, const std::string& to, bool into_backup);
// names: none for all ten.
CommandEnd RestoreMembers(const Board& board, std::optional<ArchiveDate> date,
                          const std::vector<std::string>& names, bool force, bool dry_run);
CommandEnd PruneArchives(const Board& board, const RetentionRules& rules, bool dry_run);
