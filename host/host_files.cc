/*
 * Opens single directory entries without following a link, and judges what was opened by its stat
 * data. Callers open first, check the fstat result with WhyNotOwnRegularFile, and only then call
 * BlockFromNowOn.
 */
#include "host/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsNameOnly(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int OpenInDirectory(int dir, const std::string& name, int flags, mode_t mode) {
  // openat ignores dir for an absolute name, and a slash or ".." could lead out of it.
  if (!IsNameOnly(name)) {
    errno = EINVAL;
    return -1;
  }
  return openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
}

bool BlockFromNowOn(int fd) {
  // F_SETFL replaces the whole set of status flags, so the others are read first and kept.
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so this is the lowest free number.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

std::string WhyNotOwnRegularFile(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != geteuid()) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  return "";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
