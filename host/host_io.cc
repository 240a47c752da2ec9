/*
 * Repeats a write until every byte is taken or an error ends it, leaving the reason in errno.
 */
#include "host/host_io.h"

#include <string.h>
#include <unistd.h>

bool WriteAllThrough(WriteSome write_some, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = write_some(fd, bytes.data(), bytes.size());
    // EINTR means nothing was taken, so the same bytes are offered again; parts already written
    // are never repeated.
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    // Nothing taken and no error: asking again would never end.
    if (done == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  return WriteAllThrough(write, fd, bytes);
}

std::string SystemError(int errno_value) {
  return strerror(errno_value);
}
