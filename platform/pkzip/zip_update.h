// The ZIP archive of one day, updated so that it is never damaged: the new
// archive is built beside it, every entry read back against its CRC, synced
// and only then renamed over the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The name a file is stored under: without its path, in capitals.
std::string EntryNameOf(const std::string& path);

// Adds the files to the archive (created when absent), each with its
// modification time as DOS date and time; an entry of the same name,
// whatever its case, is replaced.  level is the deflate level, 1 to 9.
// Files up to in_memory_limit bytes are deflated in one piece, larger ones
// as they are read; the same limit holds when the new archive's entries are
// read back against their CRCs.
void AddToZip(const std::string& archive, const std::vector<std::string>& files, int level,
              uint64_t in_memory_limit);

// Prints one line per entry.
void ListZip(const std::string& archive);
