// A file deflated by zlib as libzip reads it, in a buffer of fixed size
// whatever the file's size, and handed to libzip as data that is already
// compressed, so that libzip only copies it into the archive.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

// What was read of the file while it was deflated, for the check of the
// entry written from it.
struct ReadSums {
  uint64_t size = 0;
  uint32_t crc = 0;
};

// The source for the file at the deflate level (1 to 9); sums, which must
// outlive the source, get its size and CRC as it is read.
zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level, ReadSums& sums);
