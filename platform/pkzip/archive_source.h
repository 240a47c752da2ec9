// The archive file as libzip reads and rewrites it.  libzip's own file source
// writes the new archive under a random name, and its random numbers start
// up OpenSSL, which took longer than the rest of a small update.  This one
// writes PATH.new beside the archive: the archive lies in a work directory
// private to this run, so a fixed name cannot meet another writer.  The new
// archive stays there when libzip is done, so that it can be checked against
// the old one before it takes the old one's name.
#pragma once

#include <zip.h>

#include <string>

// A seekable, writable source for the archive at path, which need not exist
// yet (libzip then starts a new archive).  Returns nullptr with *error set.
zip_source_t* ArchiveFileSource(const std::string& path, zip_error_t* error);

// Where the source writes the new archive for the archive at path.
std::string NewArchivePath(const std::string& path);
