/*
 * Shows one progress line on a terminal and erases it before a note, with a flag to tell whether
 * there is a line to erase.
 */
#include "archives/progress.h"

#include <errno.h>
#include <unistd.h>

namespace {

bool shown = false;

void WriteAll(int fd, const std::string& text) {
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t done = write(fd, left.data(), left.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    // A write may take part of the text: after 30 of 80 bytes the next one starts with the 50
    // left.
    left.remove_prefix(static_cast<size_t>(done));
  }
}

}  // namespace

void ShowProgress(const std::string& text) {
  if (isatty(STDOUT_FILENO) != 1) return;
  // Cut to a line of the narrowest terminal, so that it never wraps.
  WriteAll(STDOUT_FILENO, "\r" + text.substr(0, 79) + "\x1b[K");
  shown = true;
}

void ClearProgress() {
  if (!shown) return;
  WriteAll(STDOUT_FILENO, "\r\x1b[K");
  shown = false;
}

void Note(const std::string& text) {
  ClearProgress();
  WriteAll(STDERR_FILENO, "vaultix-archive: " + text + "\n");
}
