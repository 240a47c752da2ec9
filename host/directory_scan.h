// The one scan of a directory's names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct DirectoryScan {
  std::vector<std::string> names;  // sorted
  int error = 0;                   // errno when the directory cannot be read
};
// The name of every entry but "." and ".." for which wanted holds.  It reads
// through a descriptor of its own, so that dir's offset is untouched; dir
// may be any descriptor of the directory that may be read.  What an entry
// is stays for the caller to look at through dir, with fstatat and
// AT_SYMLINK_NOFOLLOW.
DirectoryScan ScanDirectory(int dir, const std::function<bool(std::string_view)>& wanted);

// The names that DOS takes for one another: ScanDirectory of the directory
// opened by path, as OpenDirectory opens it.  Empty when it cannot be read.
std::vector<std::string> EntriesMatching(const std::string& directory,
                                         const std::function<bool(std::string_view)>& matches);
