#include "app/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/log_file.h"
#include "app/text_value.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/file_locks.h"
#include "host/host_errors.h"
#include "host/host_io.h"
#include "system/error_stop.h"
#include "system/failure_notes.h"
#include "system/tracked_files.h"

namespace {

constexpr char kCtrlZ = 26;
// Only the end of the file is searched for the Ctrl-Z that marks its end.
constexpr off_t kTailLength = 128;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUsedInEvent = "      Vaultix utility used in event on ";
constexpr std::string_view kBlankLine =
    "                                                            ";
static_assert(kBlankLine.size() == kEventLogLineLength);

constexpr std::string_view kNoRecord = "; no record written";

[[noreturn]] void StopNamed(int error, const std::string& reason) {
  AddFailureNote(reason + std::string(kNoRecord));
  StopWithError(error);
}

// In words of the path, not the stop's message: the fuzz targets link this
// file without the error stop's table.
std::string WhyNoPath(int error) {
  if (error == kDeviceUnavailable) return "a drive that DOSDRIVES does not map";
  if (error == kBadFileName) return "a name DOS cannot have";
  return "error " + std::to_string(error);
}

std::string HostPathOfLog(std::string_view event_log) {
  if (event_log.empty()) StopNamed(kBadFileNameOrNumber, "the event log entry is empty");
  const std::string named = "event log " + std::string(event_log);
  const DosFullForm full = FullFormOf(event_log);
  if (full.error != 0) {
    StopNamed(full.error, named + " has no DOS full form: " + WhyNoPath(full.error));
  }
  const HostPath host = HostPathFor(full.path);
  if (host.error != 0) {
    StopNamed(host.error,
              named + " (" + full.path + ") names no host path: " + WhyNoPath(host.error));
  }
  return host.path;
}

// How a stop names the log: as the configuration does, and on the host.
std::string Named(std::string_view event_log, const std::string& path) {
  return "event log " + std::string(event_log) + " (" + path + ")";
}

// A program that holds a lock on the log, of either kind, is waited for a
// while and never overridden; the file stays exclusively ours until closed.
constexpr int kLockWaitSeconds = 60;

void LockOrStop(int fd, const std::string& event_log, const std::string& path) {
  const int seconds = LockWaitSeconds(kLockWaitSeconds);
  if (LockWithin(fd, LockKind::kExclusive, seconds)) return;
  AddFailureNote("event log " + event_log + " (" + path +
                 ") stayed locked by another program for " + std::to_string(seconds) +
                 " seconds; no record written");
  if (const int close_error = CloseTrackedFile(fd)) StopWithError(close_error);
  StopWithError(kPermissionDenied);
}

void ReadAtOrStop(int fd, char* bytes, size_t count, off_t offset, const std::string& named) {
  while (count > 0) {
    const ssize_t done = pread(fd, bytes, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      const int error = errno;
      StopNamed(ReadWriteError(error), "cannot read " + named + ": " + SystemError(error));
    }
    if (done == 0) StopNamed(kPathFileAccessError, named + " shrank while it was read");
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

Place FindPlace(int fd, off_t size, const std::string& named) {
  const off_t tail_start = size - std::min(size, kTailLength);
  std::string tail(static_cast<size_t>(size - tail_start), '\0');
  ReadAtOrStop(fd, tail.data(), tail.size(), tail_start, named);
  const size_t ctrl_z = tail.find(kCtrlZ);
  if (ctrl_z == std::string::npos) return {size, ""};
  return {tail_start + static_cast<off_t>(ctrl_z), tail.substr(ctrl_z)};
}

// Returns 0, or the error of a write that failed or fell short; why gets
// the host's reason.
int WriteAt(int fd, std::string_view bytes, off_t offset, std::string& why) {
  ssize_t done;
  do {
    done = pwrite(fd, bytes.data(), bytes.size(), offset);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    why = SystemError(errno);
    return ReadWriteError(errno);
  }
  if (static_cast<size_t>(done) == bytes.size()) return 0;
  why = "only " + std::to_string(done) + " of " + std::to_string(bytes.size()) +
        " bytes written: " + SystemError(ENOSPC);
  return kDiskFull;
}

int Sync(int fd, std::string& why) {
  if (fsync(fd) == 0 || errno == EINVAL) return 0;  // EINVAL: a device that keeps nothing
  why = SystemError(errno);
  return ReadWriteError(errno);
}

// A record that did not reach the disk whole would leave the log with a
// broken record and without its end mark: put the old end back, or take
// away the log that the write created.
// Returns whether the log is as it was, on the disk too.
bool Restore(const LogFile& log, off_t size, const Place& place) {
  const int fd = log.fd;
  if (log.created) return RemoveIfCreated(log);
  if (ftruncate(fd, size) != 0) return false;
  std::string ignored;
  if (!place.overwritten.empty() && WriteAt(fd, place.overwritten, place.offset, ignored) != 0) {
    return false;
  }
  return Sync(fd, ignored) == 0;
}

}  // namespace

std::string EventLogRecord(std::string_view date_text, std::string_view time_text,
                           std::string_view line2, std::string_view line3) {
  return Concat({kUsedInEvent, date_text, " at ", time_text, kLineEnd, line2, kLineEnd, line3,
                 kLineEnd, kBlankLine, kLineEnd});
}

void AppendEventLogRecord(std::string_view event_log, std::string_view line2,
                          std::string_view line3) {
  const std::string path = HostPathOfLog(event_log);
  const std::string named = Named(event_log, path);
  LogFile log = OpenLogFile(path, std::string(event_log));
  if (log.fd < 0) {
    const int error = errno;
    if (!log.refused)
      AddFailureNote("cannot open " + named + ": " + SystemError(error) + std::string(kNoRecord));
    StopWithError(OpenForWritingError(error, path));
  }
  const int fd = log.fd;
  TrackOpenFile(fd);
  LockOrStop(fd, std::string(event_log), path);

  struct stat status {};
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    StopNamed(ReadWriteError(error), "cannot read " + named + ": " + SystemError(error));
  }
  const off_t size = status.st_size;
  const Place place = FindPlace(fd, size, named);

  const std::string date = DateText();
  const std::string time = TimeText();
  const std::string record = EventLogRecord(date, time, line2, line3);

  // Past a file size limit the write must fail, not kill the process
  // half-way through the record.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  std::string why;
  int error = WriteAt(fd, record, place.offset, why);
  if (error == 0) error = Sync(fd, why);
  // The name of a log this run made lasts a power cut only once its
  // directory is on the disk too.
  if (error == 0 && log.created) error = Sync(log.directory, why);
  const bool restored = error != 0 && Restore(log, size, place);
  sigaction(SIGXFSZ, &previous, nullptr);
  CloseLogDirectory(log);

  if (error != 0) {
    AddFailureNote("cannot write " + named + ": " + why +
                   (restored ? "; the log is as it was" : "; the log may end in a broken record"));
    if (const int close_error = CloseTrackedFile(fd)) StopWithError(close_error);
    StopWithError(error);
  }
  UntrackOpenFile(fd);
  if (close(fd) != 0 && errno != EINTR) {
    const int failed = errno;
    AddFailureNote("cannot close " + named + ": " + SystemError(failed) +
                   "; the record was written whole");
    StopWithError(ReadWriteError(failed));
  }
}
