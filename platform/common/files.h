// Small file operations of the platform tools; each one that can fail
// returns what went wrong with a message that names the path.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/path_rules.h"  // DirectoryOf, BaseNameOf, JoinedPath
#include "host/place_file.h"
#include "toolkit/tool.h"

// The host path of a command-line argument: DOS paths are translated, host
// paths pass unchanged.  A DOS name that matches more than one host name
// fails; to_write: the last part is a file to write, under its DOS name in
// capitals, and a look-alike of it fails too.
ToolError HostPathOfArgument(const std::string& argument, std::string& path, bool to_write = false);
// AbsolutePathOf, with the failure as the tools report it.
ToolError AbsolutePath(const std::string& path, std::string& absolute);

// The one name in the directory that equals the name ignoring case; empty
// when there is none, and a failure when there are more.
ToolError FindIgnoringCase(const std::string& directory, const std::string& name,
                           std::string& existing);

// Says on standard error that what is locked by another program and how
// long the tool waits for it: LockWaitSeconds(default_seconds), returned.
int SayWaitingForLock(const std::string& what, int default_seconds);

// What a tool says when PlaceFile failed putting file (as shown) in place
// of name, in directory.
std::string PlaceFailureReason(const PlaceFailure& failure, const std::string& file,
                               const std::string& name, const std::string& directory);

// The permission bits a new file gets: 0666 less the umask.
mode_t NewFileMode();
