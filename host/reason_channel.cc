#include "host/reason_channel.h"

#include <fcntl.h>
#include <stdlib.h>

#include <charconv>
#include <string>
#include <string_view>

void OfferReasonChannel(int fd) {
  if (fd < 0) {
    unsetenv(kReasonChannelEntry);
    return;
  }
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    unsetenv(kReasonChannelEntry);
    return;
  }
  setenv(kReasonChannelEntry, std::to_string(fd).c_str(), 1);
}

int ReasonChannel() {
  const char* named = getenv(kReasonChannelEntry);
  if (named == nullptr) return 2;
  const std::string_view text(named);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The standard descriptors are never the channel: a tool's standard error
  // that the line redirected is not where the run reads.
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return 2;
  const int mode = fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return 2;
  return fd;
}
