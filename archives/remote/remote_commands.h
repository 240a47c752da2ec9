// The subcommands over the remote's copies.  Each returns the exit status,
// or the failure that ended its work, for main to write out.
#pragma once

#include <optional>
#include <string>

#include "archives/common/archive_error.h"
#include "archives/common/board.h"
#include "archives/disk/archive_dates.h"
#include "archives/retention/retention.h"

// Sends what the remote lacks, each copy signed with the signing key, then
// applies the rules to the remote when given; dry_run: only says what the
// rules would remove, and sends nothing.
CommandEnd SendOffsite(const Board& board, const std::string& to, const std::string& recipients,
                       const std::string& signing_key, const std::optional<RetentionRules>& prune,
                       bool dry_run);
// Each copy at the remote, and each the record says was sent there, checked
// against its signature and the record with the verify key alone; exit 1
// when one is missing, changed or not signed.
CommandEnd CheckOffsite(const Board& board, const std::string& to, const std::string& verify_key);
struct FetchKeys {
  std::string identity, verify_key;  // the age private key; the signing key's public half
};
// to: empty for a new directory named after the date, unless into_backup.
CommandEnd FetchArchive(const Board& board, const ArchiveDate& date, const std::string& from,
                        const FetchKeys& keys, const std::string& to, bool into_backup);
