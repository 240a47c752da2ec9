// The one way a finished file takes its name: its data on the disk, its
// descriptor closed, the rename, and the directory's entry on the disk, each
// step checked, so that a power cut leaves the old file or the whole new one.
#pragma once

#include <string>

// Whether a file already under the name is replaced or left, failing.
enum class Replacing { kReplace, kNoReplace };

enum class PlaceStep { kNone, kSyncFile, kCloseFile, kRename, kSyncDirectory };

struct PlaceFailure {
  PlaceStep step = PlaceStep::kNone;  // kNone: the file is in place
  int error = 0;                      // the errno of the step
  explicit operator bool() const { return step != PlaceStep::kNone; }
  // Past the rename the temporary name is gone, whatever failed later.
  bool Renamed() const { return step == PlaceStep::kNone || step == PlaceStep::kSyncDirectory; }
};

// Syncs and closes file (always closed on return), renames temporary in
// from_directory to name in directory and syncs directory.  Nothing is
// retried: the first failure is returned.  Where a file system cannot
// rename without replacing, the file is linked under name instead.
PlaceFailure PlaceFile(int file, int from_directory, const std::string& temporary, int directory,
                       const std::string& name, Replacing how);
