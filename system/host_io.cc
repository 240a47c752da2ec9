/*
 * Writes byte ranges to a descriptor in full, across short and interrupted writes, and turns errno
 * values into text.
 */
#include "system/host_io.h"

#include <string.h>
#include <unistd.h>

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing also ends the loop, which could otherwise spin.
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

std::string SystemError(int errno_value) {
  return strerror(errno_value);
}
