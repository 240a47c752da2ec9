// Bounded waits for locks that other programs hold.  Programs on Linux lock
// with flock or with fcntl record locks (lockf); both are taken, so that
// neither kind is ever overridden.
#pragma once

enum class LockKind { kShared, kExclusive };

// Takes both locks at once or neither; false when another holder has one.
// A file system without locks counts as locked.
bool TryLock(int fd, LockKind kind);
// Tries again until seconds have passed; false when the other holder kept
// its lock that long.
bool LockWithin(int fd, LockKind kind, int seconds);

// How long to wait for a lock: default_seconds, or VAULTIX_LOCK_WAIT.
int LockWaitSeconds(int default_seconds);

// One update at a time per backup directory.  The lock is flock on the
// directory itself, which no rename of an archive moves.  A run that holds
// it lets the programs it starts, and theirs, update there: the entry below
// names the run's process and the directory, never a descriptor, so that
// nothing the run holds outlives it in a process a command left behind.
inline constexpr const char* kRunLockEntry = "VAULTIX_RUN_LOCK";
// For the run, once it holds the lock on dir: names it for its descendants.
void ShareDirectoryLock(int dir);
// For a tool updating something in dir: takes the lock on dir, or finds it
// held by the run that started it, directly or not, for this same
// directory.  Returns at once when it is free, else waits up to
// seconds; false when it stayed taken.
bool TryLockDirectory(int dir);
bool LockDirectoryWithin(int dir, int seconds);
