#include "system/failure_notes.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/run_time_errors.h"
#include "host/shown_text.h"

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

std::string& ProgramName() {
  static std::string name = "vaultix";
  return name;
}

bool one_line_stops = false;
int one_line_status = 0;
// With one-line stops, the notes since the last stop, so the stop's error
// goes on the line of the reason it stopped for, hints after it.
std::vector<std::string>& HeldNotes() {
  static std::vector<std::string> notes;
  return notes;
}

void WriteHeldNotes() {
  for (const std::string& note : HeldNotes())
    WriteToStandardError(ProgramName() + ": " + note + "\n");
  HeldNotes().clear();
}

bool WouldDisturbTheScreen() {
  return !ConsoleIsStreamMode() || isatty(STDERR_FILENO) == 1;
}

}  // namespace

void AddFailureNote(std::string_view reason) {
  if (one_line_stops) {
    HeldNotes().emplace_back(ShownText(reason, /*keep_line_ends=*/true));
    return;
  }
  std::string line = ProgramName() + ": ";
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

void ReportStopsAs(std::string_view program, int stop_status) {
  ProgramName() = program;
  one_line_stops = true;
  one_line_status = stop_status;
  // Made before the exit handler, so destroyed only after it has run.
  HeldNotes().clear();
  std::atexit(WriteHeldNotes);
}

void StopInOneLineWhenAsked(int error, std::string_view message) {
  if (!one_line_stops) return;
  if (HeldNotes().empty()) HeldNotes().emplace_back(message);
  HeldNotes().front() += ErrorNumberText(error, message);
  WriteHeldNotes();
  std::_Exit(one_line_status != 0 ? one_line_status : error);
}
