#include "system/error_stop.h"

#include <errno.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "system/error_stop_report.h"
#include "system/failure_notes.h"
#include "system/tracked_files.h"

namespace {

// The module name in its field of eight characters.
constexpr std::string_view kModuleField = "VAULTIX ";
constexpr std::string_view kLineEnd = "\r\n";

bool stopping = false;

// The system's console output takes the report one character at a time;
// the terminal gets it in one piece.
void WriteCharacters(std::string_view text) {
  HoldOutput();
  for (size_t i = 0; i < text.size(); ++i) WriteThroughSystem(text.substr(i, 1));
  ReleaseOutput();
}

void Report(int error, const std::source_location& where) {
  WriteCharacters(ErrorReport(error, where));
}

// Closes every tracked file.  A file that fails to close is reported like
// any error and the others are still closed; returns the first such error.
int CloseOpenFiles() {
  int first_error = 0;
  for (const int error : CloseTrackedFiles()) {
    Report(error, std::source_location::current());
    if (first_error == 0) first_error = error;
  }
  return first_error;
}

void PauseBeforeWait() {
  timespec pause{0, 50'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void WaitForKeyPress() {
  WriteCharacters(kLineEnd);
  WriteCharacters("Hit any key to return to system");
  PauseBeforeWait();
  WaitForKey();
  WriteCharacters(kLineEnd);
}

// The status a script sees: the error itself, never 0.
int ExitStatusFor(int error) {
  return error >= 1 && error <= 255 ? error : 255;
}

[[noreturn]] void EndProcess(int exit_status, bool wait_for_key) {
  if (wait_for_key && KeyboardAndScreenAreConsole()) WaitForKeyPress();
  ExitConsole();
  std::exit(exit_status);
}

uint16_t FileValue(std::string_view file_name) {
  const size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (unsigned char c : file_name) hash = (hash ^ c) * 16777619u;
  return static_cast<uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

}  // namespace

std::string PlaceText(const std::source_location& where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(FileValue(where.file_name())),
                static_cast<unsigned>(where.line() & 0xFFFFu));
  return text;
}

std::string ErrorReport(int error, const std::source_location& where) {
  std::string report(kLineEnd);
  report += ErrorMessage(error);
  report += " in ";
  report += "module ";
  report += kModuleField;
  report += " at address ";
  report += PlaceText(where);
  report += kLineEnd;
  return report;
}

void StopWithError(int error, std::source_location where) {
  // A failure inside the stop itself must not start the stop again.
  if (stopping) std::_Exit(ExitStatusFor(error));
  stopping = true;
  StopInOneLineWhenAsked(ExitStatusFor(error), ErrorMessage(error));
  Report(error, where);
  CloseOpenFiles();
  EndProcess(ExitStatusFor(error), /*wait_for_key=*/true);
}

void StopOnIllegalCall(std::source_location where) {
  StopWithError(kIllegalFunctionCall, where);
}

void EndRun(int exit_status) {
  if (stopping) std::_Exit(exit_status);
  stopping = true;
  // A file that fails to close turns the normal end into a stop.
  const int close_error = CloseOpenFiles();
  if (close_error != 0) EndProcess(ExitStatusFor(close_error), /*wait_for_key=*/true);
  EndProcess(exit_status, /*wait_for_key=*/false);
}
