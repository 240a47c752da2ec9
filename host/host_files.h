// Files in directories that other users may write: one entry opened in a
// directory, never through a link at that step, and what was opened checked
// with fstat, so that a link or a rename by someone else cannot send a read,
// a write or a removal elsewhere.  A whole path is opened by the walk
// (path_walk.h); names are made and joined by path_rules.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Opens name in dir.  A link there is refused (ELOOP), a FIFO or a device
// never blocks the open; O_CLOEXEC, O_NOFOLLOW, O_NONBLOCK and O_NOCTTY are
// added to flags.  -1 with errno on failure.
int OpenInDirectory(int dir, const std::string& name, int flags, mode_t mode = 0);

// Reads and writes on a file opened without blocking wait as usual again,
// once it has been seen to be a regular file.  false with errno on failure.
bool BlockFromNowOn(int fd);

// A program started with 0, 1 or 2 closed gets its next opened file there,
// and whatever it or a program it starts then writes as a message, or
// reads as input, lands in or comes from that file.  Opens /dev/null in
// every such place; false when that failed.
bool OpenMissingStandardDescriptors();

// Why a file we opened is not one of ours to archive or reuse; empty when
// it is a regular file owned by the running user.
std::string WhyNotOwnRegularFile(const struct stat& info);

// The same check on the last part of a path, as a removal by name would see it:
// same device and inode as what was opened.
bool SameFile(const struct stat& a, const struct stat& b);
