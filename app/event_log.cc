#include "app/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/text_value.h"
#include "system/clock.h"
#include "system/dos_path.h"
#include "system/error_stop.h"
#include "system/host_errors.h"

namespace {

constexpr char kCtrlZ = 26;
// Only the end of the file is searched for the Ctrl-Z that marks its end.
constexpr off_t kTailLength = 128;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUsedInEvent = "      Vaultix utility used in event on ";
constexpr std::string_view kBlankLine =
    "                                                            ";
static_assert(kBlankLine.size() == kEventLogLineLength);

std::string OpenLogFile(std::string_view event_log) {
  if (event_log.empty()) StopWithError(kBadFileNameOrNumber);
  const DosFullForm full = FullFormOf(event_log);
  if (full.error != 0) StopWithError(full.error);
  const HostPath host = HostPathFor(full.path);
  if (host.error != 0) StopWithError(host.error);
  return host.path;
}

// The file stays exclusively ours until it is closed; a program that holds
// a lock on it keeps the record out.  A file system without locks is used
// as it is.
void LockOrStop(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) == 0 || !IsLockRefusal(errno)) return;
  CloseTrackedFile(fd);
  StopWithError(kPermissionDenied);
}

void ReadAtOrStop(int fd, char* bytes, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t done = pread(fd, bytes, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) StopWithError(ReadWriteError(errno));
    if (done == 0) StopWithError(kPathFileAccessError);  // the file shrank under us
    bytes += done;
    count -= static_cast<size_t>(done);
    offset += done;
  }
}

// Where the record goes, and the bytes it overwrites there.
struct Place {
  off_t offset = 0;
  std::string overwritten;
};

Place FindPlace(int fd, off_t size) {
  const off_t tail_start = size - std::min(size, kTailLength);
  std::string tail(static_cast<size_t>(size - tail_start), '\0');
  ReadAtOrStop(fd, tail.data(), tail.size(), tail_start);
  const size_t ctrl_z = tail.find(kCtrlZ);
  if (ctrl_z == std::string::npos) return {size, ""};
  return {tail_start + static_cast<off_t>(ctrl_z), tail.substr(ctrl_z)};
}

// Returns 0, or the error of a write that failed or fell short.
int WriteAt(int fd, std::string_view bytes, off_t offset, bool positioned) {
  ssize_t done;
  do {
    done = positioned ? pwrite(fd, bytes.data(), bytes.size(), offset)
                      : write(fd, bytes.data(), bytes.size());
  } while (done < 0 && errno == EINTR);
  if (done < 0) return ReadWriteError(errno);
  if (static_cast<size_t>(done) != bytes.size()) return kDiskFull;
  return 0;
}

int Sync(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL) return 0;  // EINVAL: a device that keeps nothing
  return ReadWriteError(errno);
}

// Opens the log, creating it when absent; `created` tells which, so that a
// failed write can leave no log where there was none.
int OpenOrCreate(const std::string& path, bool& created) {
  for (;;) {
    created = false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    created = fd >= 0;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

// A record that did not reach the disk whole would leave the log with a
// broken record and without its end mark: put the old end back, or take
// away the log that the write created.
void Restore(int fd, const std::string& path, bool created, off_t size, const Place& place) {
  if (created) {
    unlink(path.c_str());
    return;
  }
  if (ftruncate(fd, size) != 0) return;
  if (!place.overwritten.empty()) WriteAt(fd, place.overwritten, place.offset, true);
  fsync(fd);
}

}  // namespace

std::string EventLogRecord(std::string_view date_text, std::string_view time_text,
                           std::string_view line2, std::string_view line3) {
  return Concat({kUsedInEvent, date_text, " at ", time_text, kLineEnd, line2, kLineEnd, line3,
                 kLineEnd, kBlankLine, kLineEnd});
}

void AppendEventLogRecord(std::string_view event_log, std::string_view line2,
                          std::string_view line3) {
  const std::string path = OpenLogFile(event_log);
  bool created = false;
  const int fd = OpenOrCreate(path, created);
  if (fd < 0) StopWithError(OpenForWritingError(errno, path));
  TrackOpenFile(fd);
  LockOrStop(fd);

  struct stat status {};
  if (fstat(fd, &status) != 0) StopWithError(ReadWriteError(errno));
  // A device such as the null device takes the record as a stream.
  const bool positioned = S_ISREG(status.st_mode);
  const off_t size = positioned ? status.st_size : 0;
  const Place place = positioned ? FindPlace(fd, size) : Place{};

  const std::string date = DateText();
  const std::string time = TimeText();
  const std::string record = EventLogRecord(date, time, line2, line3);

  // Past a file size limit the write must fail, not kill the process
  // half-way through the record.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  int error = WriteAt(fd, record, place.offset, positioned);
  if (error == 0 && positioned) error = Sync(fd);
  if (error != 0 && positioned) Restore(fd, path, created, size, place);
  sigaction(SIGXFSZ, &previous, nullptr);

  if (error != 0) {
    CloseTrackedFile(fd);
    StopWithError(error);
  }
  CloseTrackedFile(fd);
}
