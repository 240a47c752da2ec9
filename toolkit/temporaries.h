// Temporary files and directories of one run, removed on failure and when a
// signal ends the run, so that a failed or interrupted update leaves nothing
// behind.  A running tool is stopped first, so it writes nothing afterwards.
// Every temporary is a name in a directory held open, and is removed only
// when it is provably ours (host/own_temporaries.h, RemoveOwnTemporary).
#pragma once

#include <sys/types.h>

#include <string>

// Registers a temporary that CreateUniqueFile or MakeUniqueDirectory made in
// directory with the prefix (registered later, removed earlier).  The first
// call installs the signal handlers.  The directory must stay open.
void RemoveOnFailure(int directory, const std::string& name, const char* prefix);
// Makes a temporary with host/own_temporaries.h and registers it as above, in
// one step that no signal can cut in two.  -1 with errno on failure.
int CreateTemporaryFile(int directory, const char* prefix, mode_t mode, std::string& name);
int MakeTemporaryDirectory(int directory, const char* prefix, std::string& name);
// The name is no longer a temporary (renamed into place, or removed).
void KeepFromNowOn(int directory, const std::string& name);
// Removes every registered temporary now.
void RemoveTemporaries();

// A run killed outright (SIGKILL, a power cut) leaves its temporaries behind.
// Those in the directory with the prefix's form that are ours and have not
// changed for a day are removed: no live tool works that long on one file.
void RemoveStaleTemporaries(int directory, const char* prefix);

// Adds a process to stop when a signal ends the run (two at most); 0 forgets
// them all.
void StopOnSignal(pid_t child);
