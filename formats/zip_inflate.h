// An entry's bytes read back as a reader of the archive gets them: inflated
// (or as stored), a piece at a time, with the size and CRC of its record.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>

#include "formats/zip_format.h"

// Hands each piece to use, in order; the fault when the entry does not read
// back whole (its pieces so far are then no file's bytes).
ZipFault InflateEntry(int fd, const ZipEntry& entry, const EntrySpan& span,
                      const std::function<void(std::string_view piece)>& use);

// The entry's stored time, as local time: DOS keeps no zone.
std::time_t StoredTimeOf(const ZipEntry& entry);
