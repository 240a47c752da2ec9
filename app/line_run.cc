#include "app/line_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "host/capture_file.h"
#include "host/reason_channel.h"
#include "system/command_runner.h"
#include "system/failure_notes.h"

namespace {

// Enough for the reasons of a few tools; a tool that writes more is cut.
constexpr size_t kMostKept = 1000;

// Opened once, and from then on every command's reason channel.
int ErrorsFile() {
  static const int fd = [] {
    const int opened = OpenCaptureFile("the tools' reasons");
    OfferReasonChannel(opened);
    return opened;
  }();
  return fd;
}

// The descriptor is shared with the commands: they write at its offset.
bool Empty(int fd) {
  return fd >= 0 && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

std::string ReadBack(int fd) {
  std::string text(kMostKept + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t done = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (done <= 0) break;
    got += static_cast<size_t>(done);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::string OneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line;
  for (size_t i = 0; i < text.size() && line.size() < kMostKept; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') continue;
    if (c == '\n') {
      line += "; ";
    } else {
      line += c < 32 || c == 127 ? '?' : static_cast<char>(c);
    }
  }
  if (text.size() > kMostKept) line += " ...";
  return line;
}

LineRun RunItemLine(std::string_view line) {
  if (line.size() > kMaxCommandLineLength) {
    AddFailureNote("command line of " + std::to_string(line.size()) + " characters, longer than " +
                   std::to_string(kMaxCommandLineLength) + ": " + OneLine(line));
  }
  const int fd = ErrorsFile();
  const bool kept = Empty(fd);
  // On the screen a command's standard error is shown with the rest of
  // what it writes, in order; our tools' reasons come by the channel.  A
  // stream has no screen to keep it on, so it is kept for the reason.
  SendCommandErrorsTo(kept && ConsoleIsStreamMode() ? fd : -1);
  LineRun run;
  run.status = RunCommand(line);
  if (kept) run.errors = OneLine(ReadBack(fd));
  if (run.status != 0 && !ConsoleIsStreamMode()) run.shown = OneLine(LastCommandOutput());
  return run;
}
