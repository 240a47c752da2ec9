// What the host's errno values become as run-time errors, for the three
// kinds of file operation the program performs.
#pragma once

#include <string_view>

// Opening an existing file for reading.  path is the host path that was
// opened: a missing file and a missing directory both give ENOENT, so the
// path tells them apart.
int OpenForReadingError(int errno_value, std::string_view path);

// Opening for reading and writing, creating the file when absent.
int OpenForWritingError(int errno_value, std::string_view path);

// A read, write or close on an open file that failed.
int ReadWriteError(int errno_value);

// The error of a file that another process holds locked: F_SETLK refused.
bool IsLockRefusal(int errno_value);
