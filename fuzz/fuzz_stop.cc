// Replaces system/error_stop.cc in the fuzz targets.  It defines every
// operation of that file the targets reach, so the linker never takes the
// real one from the library; a new use of another one fails the link.
#include "fuzz/fuzz_stop.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/host_errors.h"
#include "system/error_stop.h"

namespace {

std::vector<int>& OpenFiles() {
  static std::vector<int> files;
  return files;
}

}  // namespace

// Like the real stop, it closes the open files: a target runs millions of
// times in one process.
void StopWithError(int error, std::source_location) {
  for (int fd : OpenFiles()) close(fd);
  OpenFiles().clear();
  throw FuzzStop{error};
}

void TrackOpenFile(int fd) {
  OpenFiles().push_back(fd);
}

void UntrackOpenFile(int fd) {
  std::vector<int>& files = OpenFiles();
  files.erase(std::remove(files.begin(), files.end(), fd), files.end());
}

void CloseTrackedFile(int fd) {
  UntrackOpenFile(fd);
  if (close(fd) != 0 && errno != EINTR) StopWithError(ReadWriteError(errno));
}
