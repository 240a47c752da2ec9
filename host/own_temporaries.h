// Temporaries of our own in directories that other users may write: made
// under a fresh name exclusively, and removed only when provably ours.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Creates prefix + six random letters in dir, exclusively, with the mode
// (less the umask), and returns its descriptor; name gets the name.
int CreateUniqueFile(int dir, std::string_view prefix, mode_t mode, std::string& name);
// Makes a directory of such a name, mode 0700, and returns it opened.
int MakeUniqueDirectory(int dir, std::string_view prefix, std::string& name);

// True when name is prefix + six letters or digits, as the two above make.
bool IsUniqueName(const char* name, const char* prefix);

// Removes a temporary that the two above made, when it is provably ours: its
// name has the form, it is owned by the running user, a file has no execute
// or special bits, a directory is mode 0700 and is opened without following
// a link and checked to be the entry that was looked at.  A directory's
// entries are removed the same way, one level of directories deep; nothing
// else is ever descended into.  Only system calls: safe in a signal handler.
// What cannot be removed stays where it is, unreported: a signal handler
// has no one to tell, and a later run's sweep of stale ones meets it again.
void RemoveOwnTemporary(int dir, const char* name, const char* prefix);
