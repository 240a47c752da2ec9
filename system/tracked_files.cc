/*
 * Keeps one process-wide list of open descriptors, so that the end of a run can close whatever is
 * still open.
 */
#include "system/tracked_files.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "host/host_errors.h"

namespace {

std::vector<int>& OpenFiles() {
  static std::vector<int> files;
  return files;
}

}  // namespace

void TrackOpenFile(int fd) {
  OpenFiles().push_back(fd);
}

void UntrackOpenFile(int fd) {
  std::vector<int>& files = OpenFiles();
  files.erase(std::remove(files.begin(), files.end(), fd), files.end());
}

int CloseTrackedFile(int fd) {
  UntrackOpenFile(fd);
  // An interrupted close counts as done: Linux has already released the number, and a retry could
  // close another file.
  return close(fd) != 0 && errno != EINTR ? ReadWriteError(errno) : 0;
}

std::vector<int> CloseTrackedFiles() {
  std::vector<int> errors;
  std::vector<int>& files = OpenFiles();
  while (!files.empty()) {
    const int fd = files.back();
    files.pop_back();
    if (close(fd) != 0 && errno != EINTR) errors.push_back(ReadWriteError(errno));
  }
  return errors;
}
