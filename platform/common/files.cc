/*
 * Turns command-line names into host paths, looks names up regardless of case, and words the
 * messages for lock waits and failed placements. The functions that return a ToolError hand their
 * result back through a reference argument and leave it untouched on failure, so a caller has to
 * check the error before using the path.
 */
#include "platform/common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "host/directory_scan.h"
#include "host/dos_path.h"
#include "host/file_locks.h"
#include "host/host_io.h"
#include "host/run_time_errors.h"
#include "toolkit/tool.h"

ToolError HostPathOfArgument(const std::string& argument, std::string& path, bool to_write) {
  if (!LooksLikeDosPath(argument)) {
    path = argument;
    return {};
  }
  HostPath host = to_write ? HostPathToWrite(argument) : HostPathFor(argument);
  // Ambiguity is tested before the error codes, so the user reads the particular reason rather
  // than a general one.
  if (!host.ambiguity.empty()) return ToolFailure(argument + ": " + host.ambiguity);
  if (host.error == kDeviceUnavailable) return ToolFailure("no such drive: " + argument);
  if (host.error != 0) return ToolFailure("bad file name: " + argument);
  path = host.path;
  return {};
}

ToolError AbsolutePath(const std::string& path, std::string& absolute) {
  const AbsoluteHostPath made = AbsolutePathOf(path);
  if (made.error != 0) {
    return ToolFailure("cannot find the current directory: " + SystemError(made.error));
  }
  absolute = made.path;
  return {};
}

ToolError FindIgnoringCase(const std::string& directory, const std::string& name,
                           std::string& existing) {
  const std::vector<std::string> found = EntriesMatching(
      directory, [&name](std::string_view candidate) { return SameDosName(candidate, name); });
  if (found.size() > 1) {
    return ToolFailure(JoinedPath(directory, name) +
                       " names more than one file: " + ListedNames(found));
  }
  struct stat info;
  if (!found.empty()) {
    existing = found[0];
  } else {
    // With no match among the entries, the name as spelled gets one more try; lstat makes a
    // dangling link count as existing.
    existing = lstat(JoinedPath(directory, name).c_str(), &info) == 0 ? name : "";
  }
  return {};
}

// CopyFileAtomically passes the returned seconds on to LockWithin, so the wait announced and the
// wait made agree.
int SayWaitingForLock(const std::string& what, int default_seconds) {
  const int seconds = LockWaitSeconds(default_seconds);
  std::fprintf(stderr, "%s is locked; waiting up to %d seconds\n", what.c_str(), seconds);
  return seconds;
}

std::string PlaceFailureReason(const PlaceFailure& failure, const std::string& file,
                               const std::string& name, const std::string& directory) {
  const std::string why = ": " + SystemError(failure.error);
  switch (failure.step) {
    case PlaceStep::kSyncFile:
      return "cannot write " + file + " to disk" + why;
    case PlaceStep::kCloseFile:
      return "cannot write " + file + why;
    case PlaceStep::kRename:
      return "cannot replace " + name + why;
    case PlaceStep::kSyncDirectory:
      return "cannot write " + directory + " to disk" + why;
    case PlaceStep::kNone:
      break;
  }
  return "";
}

mode_t NewFileMode() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once; a mask of
  // 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}
