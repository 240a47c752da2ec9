// One file copied so that a reader sees the old destination or the whole new
// one: written to a temporary file beside the destination, synced, and
// renamed over it.
#pragma once

#include <string>

#include "toolkit/tool.h"

// Copies the bytes, the modification time and the permission bits (less
// any execute bit) of one version of the source: the board's lock on it is
// waited for a bounded time, and a source whose size or times changed while
// it was read is read again, a few times at most.  A source that is no
// regular file, or a destination that is the source itself, is refused.
// On failure the destination is as it was; the temporary file is left
// for the tool's way out to remove.
ToolError CopyFileAtomically(const std::string& source, const std::string& destination);
