// One run at a time per backup directory: two runs that share it would
// take each other's loose copies, or delete them, between copy and archive.
#pragma once

#include "board/board.h"

// Holds the backup directory for the run and shares the lock with the tools
// it starts.  Stops the run with "Permission denied" when another run keeps
// it past the wait.  A BackupDir that cannot be opened is left to the lines,
// which fail on it.
void HoldBackupDirectoryForRun(Board& board);

// What that finds when it waits at most default_seconds, or the lock wait
// that VAULTIX_LOCK_WAIT sets: --check's verdict on the same steps.  The
// lock, once taken, is held as long as board.backup_fd stays open.
BoardError HoldBackupDirectoryWithin(Board& board, int default_seconds,
                                     void (*note_waiting)(const std::string& note));
