#pragma once

#include "board/board.h"

// The backup with an archiver: copy, archive and delete each item, then
// append the event log record.  Never returns.
[[noreturn]] void RunArchive(const Board& board);
