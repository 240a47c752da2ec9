// One run at a time per backup directory: two runs that share it would
// take each other's loose copies, or delete them, between copy and archive.
#pragma once

#include "board/board.h"

// Holds the backup directory for the run and shares the lock with the tools
// it starts.  Stops the run with "Permission denied" when another run keeps
// it past the wait.  A BackupDir that cannot be opened is left to the lines,
// which fail on it.
void HoldBackupDirectoryForRun(Board& board);
