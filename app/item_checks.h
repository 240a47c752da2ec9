// What is checked of the items before any of their lines runs: a copy that
// would be the host's file itself, a copy outside BackupDir, and two copies
// of the same name.  An item that fails a check is not backed up: none of
// its lines runs, it is reported as a copy that failed, and a failure note
// says why.
#pragma once

#include <array>

#include "app/backup_items.h"

using ItemRefusals = std::array<bool, 10>;

// For the items in the run's own order: of two with one name, the later is
// refused.
ItemRefusals CheckItems(const Board& board, const std::array<const BackupItem*, 10>& order);
