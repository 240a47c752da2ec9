// The ZIP archive of one day, updated so that it is never damaged: the new
// archive is built beside it, proved whole (zip_check.h), synced and only
// then renamed over the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/tool.h"

// The name a file is stored under: without its path, in capitals.
std::string EntryNameOf(const std::string& path);

// Adds the files to the archive (created when absent), each with its
// modification time as DOS date and time; an entry of the same name,
// whatever its case, is replaced.  level is the deflate level, 1 to 12.
// Memory stays bounded whatever the sizes of the files and the archive.
// entry_names, when given, are the names to store them under, one a file.
ToolError AddToZip(const std::string& archive, const std::vector<std::string>& files, int level,
                   const std::vector<std::string>& entry_names = {});

// Called, when set, on the new archive between its writing and its check,
// so that a test can damage what was written.
extern void (*g_after_write_for_tests)(const std::string& new_archive);

// Called, when set, on a worker after it deflated the chunk at that place in
// its batch: what it returns, when not empty, is the worker's fault.
extern std::string (*g_deflate_fault_for_tests)(size_t chunk);

// Prints one line per entry.
ToolError ListZip(const std::string& archive);
