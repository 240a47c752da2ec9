// A file deflated as libzip reads it, a chunk at a time whatever the file's
// size (chunk_deflate.h), and handed to libzip as data that is already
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

// The source for the file at the deflate level (1 to 12); sums, which must
// outlive the source, get its size and CRC as it is read.
zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level, ReadSums& sums);
