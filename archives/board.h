// vaultix-archive's board: read once at the start and passed to the
// subcommand, with its backup directory open.
#pragma once

#include <string>
#include <vector>

#include "board/board.h"

// The dated archives' formats, the board's own first.
std::vector<Archiver> DatedFormats(const Board& board);

// Reads the configuration (config_path, or vaultix.cfg in the current
// directory when empty) and opens the backup directory.  A configuration
// that cannot be read ends the program with the backup run's error number;
// an archiver it does not know, or a backup directory it cannot open, with
// a found problem.  The reason goes out as one line, with the error's
// number and message for a configuration that cannot be read.
// With missing given, a backup directory that cannot be opened leaves
// backup_fd -1 and says why there instead.
Board LoadBoardForArchives(const std::string& config_path, std::string* missing = nullptr);

// Holds the backup directory, waiting a bounded time for a backup run that
// holds it: no run changes an archive while it is read, and none is
// removed while a run updates it.
void HoldBackupDirectoryForArchives(const Board& board);
