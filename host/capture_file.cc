#include "host/capture_file.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/host_io.h"

int OpenCaptureFile(const char* what) {
  return memfd_create(what, MFD_CLOEXEC);
}

int OpenCaptureFileWith(const char* what, std::string_view contents) {
  const int fd = OpenCaptureFile(what);
  if (fd < 0) return -1;
  if (!WriteAll(fd, contents) || lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
