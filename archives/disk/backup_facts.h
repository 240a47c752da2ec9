// What a monitoring check asks of a backup: how large it is and when the
// run wrote it.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "archives/disk/dated_archives.h"
#include "archives/disk/unpack.h"

// The archive's size; for NONE the intact copies' sizes together.
uint64_t BytesOf(const Board& board, const OpenedArchive& archive, const Unpacked& unpacked);

// When the run last wrote the archive; for NONE when it made the oldest of
// the intact copies (their own times are the live files').  0 for none.
time_t WrittenAt(const Board& board, const OpenedArchive& archive, const Unpacked& unpacked);

// "3 days 4 hours", "5 hours 10 minutes", "12 minutes".
std::string AgeText(time_t seconds);

// "mm-dd-yy hh:mm:ss" on the local clock.
std::string LocalTimeText(time_t when);
