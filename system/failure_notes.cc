#include "system/failure_notes.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "system/shown_text.h"

namespace {

std::vector<std::string>& KeptNotes() {
  static std::vector<std::string> notes;
  return notes;
}

void WriteToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t done = write(STDERR_FILENO, line.data(), line.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere to say it: the run itself goes on
    line.remove_prefix(static_cast<size_t>(done));
  }
}

bool WouldDisturbTheScreen() {
  return !ConsoleIsStreamMode() || isatty(STDERR_FILENO) == 1;
}

}  // namespace

void AddFailureNote(std::string_view reason) {
  std::string line = "vaultix: ";
  line += ShownText(reason, /*keep_line_ends=*/true);
  line += '\n';
  if (!WouldDisturbTheScreen()) {
    WriteToStandardError(line);
    return;
  }
  // The stop and the normal end put the console back before exit runs this.
  if (KeptNotes().empty()) std::atexit(FlushFailureNotes);
  KeptNotes().push_back(std::move(line));
}

void FlushFailureNotes() {
  if (KeptNotes().empty()) return;
  // The screen stays as the run left it, the cursor maybe above some of
  // it: the notes start on the first line below all it shows.
  if (!ConsoleIsStreamMode() && isatty(STDERR_FILENO) == 1) {
    const int row = RowBelowTheScreen();
    WriteToStandardError(row <= ScreenRows() ? "\x1b[" + std::to_string(row) + ";1H"
                                             : "\x1b[" + std::to_string(ScreenRows()) + ";1H\r\n");
  }
  for (const std::string& line : KeptNotes()) WriteToStandardError(line);
  KeptNotes().clear();
}
