// A file deflated in one piece by libdeflate, which is several times faster
// than zlib at the same level, and handed to libzip as data that is already
// compressed, so that libzip only copies it into the archive.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

// The source for the file at the deflate level (1 to 12), or nullptr for a
// file larger than memory_limit: libzip then deflates it as it reads.
zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level, uint64_t memory_limit);
