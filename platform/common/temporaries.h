// Temporary files and directories of one run, removed on failure and when a
// signal ends the run, so that a failed or interrupted update leaves nothing
// behind.  A running tool is stopped first, so it writes nothing afterwards.
#pragma once

#include <sys/types.h>

#include <string>

// Registers a temporary file or a directory of plain files (registered
// later, removed earlier).  The first call installs the signal handlers.
void RemoveOnFailure(const std::string& path);
// The path is no longer a temporary (renamed into place, or removed).
void KeepFromNowOn(const std::string& path);
// Removes every registered path now.
void RemoveTemporaries();

// A run killed outright (SIGKILL, a power cut) leaves its temporaries behind.
// Those in the directory whose names begin with the prefix and that have not
// changed for a day are removed: no live tool works that long on one file.
void RemoveStaleTemporaries(const std::string& directory, const std::string& prefix);

// The process to stop when a signal ends the run; 0 for none.
void StopOnSignal(pid_t child);
