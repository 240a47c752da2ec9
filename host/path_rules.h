// Host paths as text: their parts, the one join and the one way to make one
// absolute.  Nothing here touches the file system but for the current
// directory.
#pragma once

#include <sys/types.h>

#include <string>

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
