// The least adapter over Debian's arj: the archive found whatever the case
// of its name, bare names stored, no ARJ_SW, no questions, no progress
// indicator, and an update that leaves the old archive or the new one.
#pragma once

#include "platform/common/archiver_adapter.h"

// For RunAdapter: the commands a, u, f and d (updates) and l, v and t
// (reads), as arj takes them; the status is arj's.
extern const ArchiverAdapter kArjAdapter;
