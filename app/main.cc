#include <fcntl.h>
#include <unistd.h>

#include "app/driver.h"

namespace {

// Started with a standard descriptor closed, the first file opened would
// take its number: the screen's bytes, a tool's messages or its input would
// then go to or come from that file.  The null device holds the place.
void KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lower ones are open by now, so this is the lowest free number.
    open("/dev/null", O_RDWR | O_NOCTTY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  RunBackup(argc, argv);
}
