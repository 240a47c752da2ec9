// Files in directories that other users may write.  A directory is opened
// once and every name is looked up in it, never through a link at the last
// step, and what was opened is checked with fstat: a link or a rename by
// someone else cannot send a read, a write or a removal elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// "dir/name" -> "dir"; "name" -> "."; "/name" -> "/".
std::string DirectoryOf(const std::string& path);
// "dir/name" -> "name".
std::string BaseNameOf(const std::string& path);
// The one way a name is put in a directory.  name is relative and not
// empty.  "" and "." are the current directory and are not spelled out:
// "" or "." with "name" -> "name".  One slash between: "dir" or "dir/" with
// "name" -> "dir/name"; "/" with "name" -> "/name".
std::string JoinedPath(const std::string& directory, const std::string& name);

struct AbsoluteHostPath {
  std::string path;  // empty when error is set
  int error = 0;     // errno: the current directory cannot be found
};
// The one way a path is made absolute: an absolute path as it is, a relative
// one joined to the current directory; "" and "." give the current
// directory itself.  Nothing is resolved: links and ".." stay as written.
AbsoluteHostPath AbsolutePathOf(const std::string& path);

// A mode as people read it in messages: "0640".
std::string ModeText(mode_t mode);

// Opens a directory for lookups; a link on the way is followed only when
// root or the running user owns it (ELOOP).  -1 with errno on failure.
int OpenDirectory(const std::string& path);

struct DirectoryScan {
  std::vector<std::string> names;  // sorted
  int error = 0;                   // errno when the directory cannot be read
};
// The one scan of a directory: the name of every entry but "." and ".." for
// which wanted holds.  It reads through a descriptor of its own, so that
// dir's offset is untouched; dir may be any descriptor of the directory
// that may be read.  What an entry is stays for the caller to look at
// through dir, with fstatat and AT_SYMLINK_NOFOLLOW.
DirectoryScan ScanDirectory(int dir, const std::function<bool(std::string_view)>& wanted);

// The names that DOS takes for one another: ScanDirectory of the directory
// opened by path, as OpenDirectory opens it.  Empty when it cannot be read.
std::vector<std::string> EntriesMatching(const std::string& directory,
                                         const std::function<bool(std::string_view)>& matches);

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

// Opens a host path the same way: its directory, then its last part.
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0);

// Why a file we opened is not one of ours to archive or reuse; empty when
// it is a regular file owned by the running user.
std::string WhyNotOwnRegularFile(const struct stat& info);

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
void RemoveOwnTemporary(int dir, const char* name, const char* prefix);

// The same check on the last part of a path, as a removal by name would see it:
// same device and inode as what was opened.
bool SameFile(const struct stat& a, const struct stat& b);
