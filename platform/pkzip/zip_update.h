// The ZIP archive of one day, updated so that it is never damaged: the new
// archive is built beside it, every entry read back against its CRC, synced
// and only then renamed over the old one.
#pragma once

#include <string>
#include <vector>

// The name a file is stored under: without its path, in capitals.
std::string EntryNameOf(const std::string& path);

// Adds the files to the archive (created when absent), each with its
// modification time as DOS date and time; an entry of the same name,
// whatever its case, is replaced.  level 9 is the strongest deflate, 0 the
// default.
void AddToZip(const std::string& archive, const std::vector<std::string>& files, int level);

// Prints one line per entry.
void ListZip(const std::string& archive);
