/*
 * Keeps one self-overwriting progress line on a terminal, cleared before a note, and pads text
 * into columns.
 */
#include "archives/output.h"

#include <errno.h>
#include <unistd.h>

#include "system/shown_text.h"

namespace {

bool shown = false;

}  // namespace

void ShowProgress(const std::string& text) {
  // In a pipe or file, shown stays false, so ClearProgress writes nothing either.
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

// Text that fills the width still gets a space: abc in width 3 becomes four characters.
std::string LeftIn(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string RightIn(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
