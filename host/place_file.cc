#include "host/place_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "host/unique_fd.h"

namespace {

PlaceFailure FailedAt(PlaceStep step) {
  return PlaceFailure{step, errno};
}

}  // namespace

PlaceFailure PlaceFile(int file, int from_directory, const std::string& temporary, int directory,
                       const std::string& name, Replacing how) {
  UniqueFd written(file);
  if (fsync(written.get()) != 0) return FailedAt(PlaceStep::kSyncFile);
  // A deferred write error of some file systems shows only here.
  if (written.Close() != 0) return FailedAt(PlaceStep::kCloseFile);
  const unsigned flags = how == Replacing::kNoReplace ? RENAME_NOREPLACE : 0;
  if (renameat2(from_directory, temporary.c_str(), directory, name.c_str(), flags) != 0) {
    // A file system without that flag: a link fails on a name that is there
    // too, and the temporary name it leaves goes with it.
    if (flags == 0 || (errno != EINVAL && errno != ENOSYS) ||
        linkat(from_directory, temporary.c_str(), directory, name.c_str(), 0) != 0) {
      return FailedAt(PlaceStep::kRename);
    }
    // The file is in place either way.  A temporary name left behind stays
    // in the caller's private directory, whose removal then fails and says so.
    (void)unlinkat(from_directory, temporary.c_str(), 0);
  }
  if (fsync(directory) != 0) return FailedAt(PlaceStep::kSyncDirectory);
  return {};
}
