// vaultix-archive's board: read once at the start and passed to the
// subcommand, with its backup directory open.
#pragma once

#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "board/board.h"

// The dated archives' formats, the board's own first.
std::vector<Archiver> DatedFormats(const Board& board);

// Reads the configuration (config_path, or vaultix.cfg in the current
// directory when empty) into board and opens the backup directory.  A
// configuration that cannot be read fails with the backup run's error
// number, and the error's number and message after the reason; an archiver
// it does not know, or a backup directory it cannot open, with a found
// problem.  With missing given, a backup directory that cannot be opened
// leaves backup_fd -1 and says why there instead.
ArchiveError LoadBoardForArchives(const std::string& config_path, Board& board,
                                  std::string* missing = nullptr);

// Holds the backup directory, waiting a bounded time for a backup run that
// holds it: no run changes an archive while it is read, and none is
// removed while a run updates it.
ArchiveError HoldBackupDirectoryForArchives(const Board& board);
