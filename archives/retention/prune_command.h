// The subcommand that removes the archives the rules do not keep; returns
// the exit status, or the failure that ended its work, for main to write out.
#pragma once

#include "archives/common/archive_error.h"
#include "archives/common/board.h"
#include "archives/retention/retention.h"

CommandEnd PruneArchives(const Board& board, const RetentionRules& rules, bool dry_run);
