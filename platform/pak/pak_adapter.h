// The adapter over Debian's arc that writes PAK (ARC-format) archives: it
// names each stored file in eight plus three itself, so that arc asks no
// question, refuses what arc would get wrong, and updates the archive so
// that the old one or the new one is left.
#pragma once

#include <string>

#include "platform/common/archiver_adapter.h"

// The name a file is stored under: its DOS name of eight plus three;
// empty when it has none.
std::string StoredNameOf(const std::string& path);

// For RunAdapter: the commands a, u and f (updates) and l, v and t
// (reads), as "pak COMMAND ARCHIVE [FILE...]"; the status is arc's.
extern const ArchiverAdapter kPakAdapter;
