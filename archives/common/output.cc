/*
 * Writes progress to standard output and notes to standard error, and makes and reads back the
 * in-memory files used with tools. ShowProgress and ClearProgress share one flag, and Note clears
 * the progress line first so that its text never lands behind a half-erased one.
 */
#include "archives/common/output.h"

#include <errno.h>
#include <unistd.h>

#include "host/capture_file.h"
#include "host/shown_text.h"

namespace {

// True while a progress line stands on the terminal; without one, ClearProgress writes nothing, so
// redirected output gets no escape codes.
bool shown = false;

}  // namespace

void ShowProgress(const std::string& text) {
  if (isatty(STDOUT_FILENO) != 1) return;
  // Cut to a line of the narrowest terminal, so that it never wraps.
  WriteAll(STDOUT_FILENO, "\r" + ShownText(text).substr(0, 79) + "\x1b[K");
  shown = true;
}

void ClearProgress() {
  if (!shown) return;
  WriteAll(STDOUT_FILENO, "\r\x1b[K");
  shown = false;
}

void Note(const std::string& text) {
  ClearProgress();
  WriteAll(STDERR_FILENO, "vaultix-archive: " + ShownText(text, /*keep_line_ends=*/true) + "\n");
}

std::string OnOneLine(std::string words) {
  for (char& c : words) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and turn into blanks.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return words.size() > 240 ? words.substr(0, 240) + "..." : words;
}

int KeptFile(const std::string& what, std::string_view contents, ArchiveError& error) {
  const int fd = OpenCaptureFileWith(what.c_str(), contents);
  // An error already set stays, so several files can be made in a row and checked once.
  if (fd < 0 && !error) error = Failure("cannot keep " + what + ": " + SystemError());
  return fd;
}

void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

std::string ReadAllOf(int fd) {
  std::string text;
  // Moves the offset that duplicates of the descriptor share. A descriptor that cannot seek, such
  // as a pipe, gives empty text.
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

std::string LeftIn(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string RightIn(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
