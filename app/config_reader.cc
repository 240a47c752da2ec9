#include "app/config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "app/text_value.h"
#include "system/dos_path.h"
#include "system/error_stop.h"
#include "system/failure_notes.h"
#include "system/file_locks.h"
#include "system/host_errors.h"
#include "system/host_files.h"
#include "system/trust.h"

namespace {

constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;
constexpr size_t kReadSize = 4096;

constexpr int kEntries = 13;

void Note(const ConfigInput& input, const std::string& reason) {
  if (!input.named.empty()) AddFailureNote(reason);
}

std::string SystemError(int errno_value) {
  return strerror(errno_value);
}

void Refill(ConfigInput& input) {
  input.buffer.resize(kReadSize);
  input.next = 0;
  ssize_t count;
  do {
    count = read(input.fd, input.buffer.data(), kReadSize);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    const int error = errno;
    Note(input, "cannot read " + input.named + ": " + SystemError(error));
    StopWithError(ReadWriteError(error));
  }
  input.buffer.resize(static_cast<size_t>(count));
  if (count == 0) input.file_ended = true;
}

// The next byte, or kEnd when none is left or the next one is Ctrl-Z.
int Peek(ConfigInput& input) {
  if (input.next == input.buffer.size() && input.fd >= 0 && !input.file_ended) Refill(input);
  if (input.next == input.buffer.size()) return kEnd;
  const char c = input.buffer[input.next];
  return c == kCtrlZ ? kEnd : static_cast<unsigned char>(c);
}

void Take(ConfigInput& input) {
  ++input.next;
}

void SkipBlanks(ConfigInput& input) {
  while (Peek(input) == ' ') Take(input);
}

void Collect(const ConfigInput& input, std::string& entry, int c) {
  // Growing past a text value is the same stop as any over-long "+".
  if (entry.size() == kMaxTextLength) {
    Note(input, "entry " + std::to_string(input.entries_read + 1) + " of " + input.named +
                    " is longer than " + std::to_string(kMaxTextLength) + " characters");
    StopWithError(kIllegalFunctionCall);
  }
  entry.push_back(static_cast<char>(c));
}

// A carriage return ends the entry together with a line feed right after.
void TakeLineEnd(ConfigInput& input) {
  Take(input);
  if (Peek(input) == '\n') Take(input);
}

std::string ReadQuoted(ConfigInput& input) {
  Take(input);  // the opening quote
  std::string entry;
  for (int c = Peek(input); c != kEnd && c != '"'; c = Peek(input)) {
    Take(input);
    if (c != '\0') Collect(input, entry, c);
  }
  if (Peek(input) == '"') Take(input);
  SkipBlanks(input);
  const int after = Peek(input);
  if (after == ',') {
    Take(input);
  } else if (after == '\r') {
    TakeLineEnd(input);
  }
  return entry;
}

std::string CollectUnquoted(ConfigInput& input) {
  std::string entry;
  bool after_line_feed = false;
  for (int c = Peek(input); c != kEnd; c = Peek(input)) {
    if (c == ',') {
      Take(input);
      break;
    }
    if (c == '\r' && !after_line_feed) {
      TakeLineEnd(input);
      break;
    }
    Take(input);
    // A line feed alone joins lines; a carriage return right after it does
    // not end the entry either.
    const bool dropped_return = c == '\r';
    after_line_feed = c == '\n';
    if (after_line_feed) input.bare_line_feed = true;
    if (c == '\n' || dropped_return || c == '\0') continue;
    Collect(input, entry, c);
  }
  return entry;
}

std::string TrimUnquoted(const std::string& collected) {
  const size_t start = collected.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  if (collected[start] == '"') {
    const size_t close = collected.find('"', start + 1);
    return collected.substr(start + 1,
                            close == std::string::npos ? std::string::npos : close - start - 1);
  }
  const size_t last = collected.find_last_not_of(' ');
  return collected.substr(start, last - start + 1);
}

// Opens vaultix.cfg, or the first entry of the current directory that
// matches it ignoring case: a board moved from DOS has VAULTIX.CFG.
// Opened without blocking: a FIFO or a device in its place must not hold
// the run before it is seen to be no file.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Whoever can replace the configuration chooses where the run writes and
// what it deletes: it counts only when only the board's owner or root could
// have written it.
TrustedOpen OpenAsOperators(const std::string& path) {
  uid_t owner = 0;
  if (!BoardOwnerOf(DirectoryOf(path), owner)) return {};
  return OpenWrittenOnlyBy(path, owner, kOpenFlags);
}

TrustedOpen OpenConfigFile(std::string& name) {
  name = kConfigFileName;
  TrustedOpen opened = OpenAsOperators(kConfigFileName);
  if (opened.fd >= 0 || !opened.untrusted.empty() || errno != ENOENT) return opened;
  const std::vector<std::string> matches = EntriesMatching(
      ".", [](std::string_view candidate) { return SameDosName(candidate, kConfigFileName); });
  if (matches.size() > 1) {
    AddFailureNote("more than one file here is " + std::string(kConfigFileName) +
                   " ignoring case: " + ListedNames(matches) + "; configuration not read");
    StopWithError(kPathFileAccessError);
  }
  if (matches.empty()) {
    errno = ENOENT;
    return {};
  }
  const std::string& match = matches[0];
  name = match;
  return OpenAsOperators(match);
}

std::string HostPathInCurrentDirectory(const std::string& name) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return name;
  return std::string(here) + (here[1] == '\0' ? "" : "/") + name;
}

// Only a regular file is read; anything else is refused as a file the
// system will not let us read.
void RefuseUnlessRegularFile(int fd, const std::string& named) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    AddFailureNote("cannot read " + named + ": " + SystemError(error));
    StopWithError(ReadWriteError(error));
  }
  if (!S_ISREG(info.st_mode)) {
    AddFailureNote(named + " is not a regular file; configuration not read");
    StopWithError(kPathFileAccessError);
  }
  BlockFromNowOn(fd);
}

// Another process writing the file holds a lock on it, of either kind:
// the file-lock module's rule, as for every file the run reads.
void RefuseWhenLocked(int fd, const std::string& named) {
  if (!TryLock(fd, LockKind::kShared)) {
    AddFailureNote(named + " is locked by another program; configuration not read");
    StopWithError(kPermissionDenied);
  }
}

// A file written by a Linux editor ends its lines in a line feed alone.
void StopAtEndOfFile(const ConfigInput& input) {
  const int read = input.entries_read;
  Note(input, input.named + " ends after " + std::to_string(read) +
                  (read == 1 ? " entry" : " entries") + "; " + std::to_string(kEntries) +
                  " are needed");
  if (input.bare_line_feed) {
    Note(input,
         "hint: its lines end in LF alone, which joins them into one entry; entries end in "
         "CR LF or are separated by commas: convert it with sed -i 's/$/\\r/' " +
             std::string(kConfigFileName));
  }
  StopWithError(kInputPastEndOfFile);
}

}  // namespace

ConfigInput ConfigInputOf(std::string bytes) {
  ConfigInput input;
  input.buffer = std::move(bytes);
  return input;
}

std::string ReadEntry(ConfigInput& input) {
  SkipBlanks(input);
  const int first = Peek(input);
  if (first == kEnd) StopAtEndOfFile(input);
  ++input.entries_read;
  if (first == '"') return ReadQuoted(input);
  return TrimUnquoted(CollectUnquoted(input));
}

namespace {

// Reads the thirteen entries from a file just opened (fd -1 when the open
// failed, errno saying why).
Configuration ReadConfiguration(const TrustedOpen& opened, const std::string& named) {
  const int fd = opened.fd;
  if (!opened.untrusted.empty()) {
    AddFailureNote(named + " is not the operator's: " + opened.untrusted +
                   "; configuration not read");
    StopWithError(kPermissionDenied);
  }
  if (fd < 0) {
    const int error = errno;
    AddFailureNote("cannot open " + named + ": " + SystemError(error));
    StopWithError(OpenForReadingError(error, kConfigFileName));
  }
  TrackOpenFile(fd);
  RefuseUnlessRegularFile(fd, named);
  RefuseWhenLocked(fd, named);
  ConfigInput input;
  input.fd = fd;
  input.named = named;
  Configuration config;
  for (std::string* entry :
       {&config.BackupDir, &config.UserFile, &config.UserBackupName, &config.Archiver,
        &config.CnamesBackupName, &config.CnamesFile, &config.EventLog, &config.DlpathBackupName,
        &config.DlpathFile, &config.PthBackupName, &config.PthFile, &config.DirListBackupName,
        &config.DirListFile}) {
    *entry = ReadEntry(input);
  }
  CloseTrackedFile(fd);
  return config;
}

}  // namespace

Configuration LoadConfiguration() {
  std::string name;
  const TrustedOpen opened = OpenConfigFile(name);
  return ReadConfiguration(opened, name + " (" + HostPathInCurrentDirectory(name) + ")");
}

Configuration LoadConfigurationFrom(const std::string& path) {
  return ReadConfiguration(OpenAsOperators(path), path);
}

void TakeOnBoardOwner(const std::string& board_dir) {
  const std::string failure = BecomeBoardOwner(board_dir);
  if (failure.empty()) return;
  AddFailureNote(failure + "; nothing done");
  StopWithError(kPermissionDenied);
}
