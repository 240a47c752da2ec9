// The four subcommands.  Each returns the exit status; a failure that ends
// the work goes through Fail with its reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/archive_dates.h"
#include "archives/retention.h"

// Exit statuses besides 0; a vaultix.cfg that cannot be read ends with the
// backup run's error number instead.
inline constexpr int kFoundProblem = 1;  // damaged, incomplete, refused or failed
inline constexpr int kUsageError = 2;

int ListArchives();
// date: none for the newest.
int VerifyArchive(std::optional<ArchiveDate> date, bool quiet);
// names: none for all ten; to: empty for a new directory named after the date.
int ExtractMembers(std::optional<ArchiveDate> date, const std::vector<std::string>& names,
                   const std::string& to, bool force);
// Sends what the remote lacks, then applies the rules to it when given.
int SendOffsite(const std::string& remote, const std::string& recipients,
                const std::optional<RetentionRules>& prune);
// to: empty for a new directory named after the date, unless into_backup.
int FetchArchive(const ArchiveDate& date, const std::string& remote, const std::string& identity,
                 const std::string& to, bool into_backup);
int PruneArchives(const RetentionRules& rules, bool dry_run);
