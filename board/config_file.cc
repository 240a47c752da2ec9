#include "board/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "host/board_owner.h"
#include "host/directory_scan.h"
#include "host/dos_path.h"
#include "host/file_locks.h"
#include "host/host_errors.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/run_time_errors.h"
#include "host/unique_fd.h"

namespace {

constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;
constexpr size_t kReadSize = 4096;

constexpr int kEntries = 13;

void Refill(ConfigInput& input) {
  input.buffer.resize(kReadSize);
  input.next = 0;
  ssize_t count;
  do {
    count = read(input.fd, input.buffer.data(), kReadSize);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    const int error = errno;
    input.error =
        ErrorOf(ReadWriteError(error), "cannot read " + input.named + ": " + SystemError(error));
    count = 0;
  }
  input.buffer.resize(static_cast<size_t>(count));
  if (count == 0) input.file_ended = true;
}

// The next byte, or kEnd when none is left, the next one is Ctrl-Z or the
// reading failed.
int Peek(ConfigInput& input) {
  if (input.error) return kEnd;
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

void Collect(ConfigInput& input, std::string& entry, int c) {
  // Growing past a text value is the same stop as any over-long "+".
  if (entry.size() == kMaxTextLength) {
    input.error = ErrorOf(kIllegalFunctionCall, "entry " + std::to_string(input.entries_read) +
                                                    " of " + input.named + " is longer than " +
                                                    std::to_string(kMaxTextLength) + " characters");
    return;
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

TrustedOpen OpenConfigFile(std::string& name, BoardError& error) {
  name = kConfigFileName;
  TrustedOpen opened = OpenAsOperators(kConfigFileName);
  if (opened.fd || !opened.untrusted.empty() || errno != ENOENT) return opened;
  const std::vector<std::string> matches = EntriesMatching(
      ".", [](std::string_view candidate) { return SameDosName(candidate, kConfigFileName); });
  if (matches.size() > 1) {
    error = ErrorOf(kPathFileAccessError,
                    "more than one file here is " + std::string(kConfigFileName) +
                        " ignoring case: " + ListedNames(matches) + "; configuration not read");
    return {};
  }
  if (matches.empty()) {
    errno = ENOENT;
    return {};
  }
  name = matches[0];
  return OpenAsOperators(name);
}

std::string HostPathInCurrentDirectory(const std::string& name) {
  const AbsoluteHostPath absolute = AbsolutePathOf(name);
  return absolute.error == 0 ? absolute.path : name;
}

// Only a regular file is read; anything else is refused as a file the
// system will not let us read.
BoardError RefuseUnlessRegularFile(int fd, const std::string& named) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    return ErrorOf(ReadWriteError(error), "cannot read " + named + ": " + SystemError(error));
  }
  if (!S_ISREG(info.st_mode)) {
    return ErrorOf(kPathFileAccessError, named + " is not a regular file; configuration not read");
  }
  BlockFromNowOn(fd);
  return {};
}

// Another process writing the file holds a lock on it, of either kind:
// the file-lock module's rule, as for every file the run reads.
BoardError RefuseWhenLocked(int fd, const std::string& named) {
  if (!TryLock(fd, LockKind::kShared)) {
    return ErrorOf(kPermissionDenied,
                   named + " is locked by another program; configuration not read");
  }
  return {};
}

// A file written by a Linux editor ends its lines in a line feed alone.
BoardError EndOfFileError(const ConfigInput& input,
                          std::source_location where = std::source_location::current()) {
  const int read = input.entries_read;
  BoardError error = ErrorOf(kInputPastEndOfFile,
                             input.named + " ends after " + std::to_string(read) +
                                 (read == 1 ? " entry" : " entries") + "; " +
                                 std::to_string(kEntries) + " are needed",
                             where);
  if (input.bare_line_feed) {
    error.hint =
        "hint: its lines end in LF alone, which joins them into one entry; entries end in "
        "CR LF or are separated by commas: convert it with sed -i 's/$/\\r/' " +
        std::string(kConfigFileName);
  }
  return error;
}

}  // namespace

BoardError ErrorOf(int number, std::string reason, std::source_location where) {
  return BoardError{number, std::move(reason), "", where};
}

ConfigInput ConfigInputOf(std::string bytes) {
  ConfigInput input;
  input.buffer = std::move(bytes);
  return input;
}

BoardError ReadEntry(ConfigInput& input, std::string& entry) {
  entry.clear();
  SkipBlanks(input);
  const int first = Peek(input);
  if (first == kEnd && !input.error) input.error = EndOfFileError(input);
  if (input.error) return input.error;
  ++input.entries_read;
  entry = first == '"' ? ReadQuoted(input) : TrimUnquoted(CollectUnquoted(input));
  if (input.error) entry.clear();
  return input.error;
}

namespace {

// Reads the thirteen entries from a file just opened (no fd when the open
// failed, errno saying why), and closes it.
BoardError ReadOpenedFile(TrustedOpen opened, const std::string& named, Configuration& config) {
  UniqueFd fd = std::move(opened.fd);
  if (!opened.untrusted.empty()) {
    return ErrorOf(kPermissionDenied, named + " is not the operator's: " + opened.untrusted +
                                          "; configuration not read");
  }
  if (!fd) {
    const int error = errno;
    return ErrorOf(OpenForReadingError(error, kConfigFileName),
                   "cannot open " + named + ": " + SystemError(error));
  }
  BoardError error = RefuseUnlessRegularFile(fd.get(), named);
  if (!error) error = RefuseWhenLocked(fd.get(), named);
  ConfigInput input;
  input.fd = fd.get();
  input.named = named;
  for (const ConfigurationEntry& entry : kConfigurationEntries) {
    if (!error) error = ReadEntry(input, config.*entry.value);
  }
  if (fd.Close() != 0 && errno != EINTR && !error) {
    const int close_error = errno;
    error = ErrorOf(ReadWriteError(close_error),
                    "cannot close " + named + ": " + SystemError(close_error));
  }
  return error;
}

}  // namespace

BoardError ReadConfiguration(const std::string& path, Configuration& config) {
  if (!path.empty()) return ReadOpenedFile(OpenAsOperators(path), path, config);
  std::string name;
  BoardError error;
  TrustedOpen opened = OpenConfigFile(name, error);
  if (error) return error;
  return ReadOpenedFile(std::move(opened), name + " (" + HostPathInCurrentDirectory(name) + ")",
                        config);
}

BoardError TakeOnBoardOwner(const std::string& board_dir) {
  const std::string failure = BecomeBoardOwner(board_dir);
  if (failure.empty()) return {};
  return ErrorOf(kPermissionDenied, failure + "; nothing done");
}
