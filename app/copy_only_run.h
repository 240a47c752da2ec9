#pragma once

#include "board/board.h"

// The backup without an archiver: copy each item into BackupDir.  Never
// returns.
[[noreturn]] void RunCopyOnly(const Board& board);
