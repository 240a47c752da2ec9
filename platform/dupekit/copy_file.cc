#include "platform/dupekit/copy_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/file_locks.h"
#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/place_file.h"
#include "platform/common/files.h"
#include "toolkit/copy_bytes.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kTemporaryPrefix[] = ".dupekit-";
// A node holds its lock on a board file for one update of a few records.
constexpr int kLockWaitSeconds = 5;
constexpr int kCopyAttempts = 3;
constexpr int kPauseBetweenAttemptsMs = 250;
// Whole-second time stamps can hide a change made up to two seconds after
// the last one (some file systems keep even seconds only).
constexpr time_t kCoarseStampSeconds = 2;
constexpr int kSettlePauseMs = 10;
constexpr int kLongestSettleMs = kCoarseStampSeconds * 1000 + 200;

void Pause(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The source opened without blocking, so that a FIFO or a device fails at
// once instead of hanging the run or never reaching its end.
// A link is followed only when root or the running user owns it: another
// user's link would hand their reader a file of ours.
ToolError OpenSource(const std::string& source, struct stat& info, int& fd) {
  std::string refused;
  fd = OpenFollowingOwnLinks(source, O_RDONLY | O_NONBLOCK | O_NOCTTY, &refused);
  if (fd < 0 && !refused.empty()) return ToolFailure("cannot copy " + source + ": " + refused);
  if (fd < 0) return ToolFailure("cannot open " + source + ": " + SystemError());
  if (fstat(fd, &info) != 0) return ToolFailure("cannot read " + source + ": " + SystemError());
  if (!S_ISREG(info.st_mode)) return ToolFailure(source + " is not a file");
  if (!BlockFromNowOn(fd)) return ToolFailure("cannot read " + source + ": " + SystemError());
  return {};
}

// The board locks a file while it updates it; a shared lock waits for that
// update to end and keeps the next one out until the copy is made.
ToolError WaitForTheBoard(int from, const std::string& source) {
  if (TryLock(from, LockKind::kShared)) return {};
  const int seconds = SayWaitingForLock(source, kLockWaitSeconds);
  if (!LockWithin(from, LockKind::kShared, seconds)) {
    return ToolFailure(source + " stayed locked by another program for " + std::to_string(seconds) +
                       " seconds; not copied");
  }
  return {};
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// A file system stamps a change with a clock that ticks every few
// milliseconds and leaves the stamps alone when the tick has not moved: a
// change in the same tick as the last one would not show.  True until the
// clock has moved past the file's last change.
bool StampsMayHideAChange(const struct stat& info) {
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const timespec& changed = info.st_ctim;
  if (changed.tv_nsec == 0) return now.tv_sec < changed.tv_sec + kCoarseStampSeconds;
  return now.tv_sec < changed.tv_sec ||
         (now.tv_sec == changed.tv_sec && now.tv_nsec <= changed.tv_nsec);
}

ToolError StatOpened(int fd, const std::string& path, struct stat& info) {
  if (fstat(fd, &info) != 0) return ToolFailure("cannot read " + path + ": " + SystemError());
  return {};
}

// Copies the whole source over the temporary; unchanged when the source
// showed no change from before the first byte to after the last, with what
// it was in copied.
ToolError CopyUnchanged(int from, int to, const std::string& source, const std::string& destination,
                        struct stat& copied, bool& unchanged) {
  unchanged = false;
  struct stat before, now;
  if (ToolError error = StatOpened(from, source, before)) return error;
  if (StampsMayHideAChange(before)) {
    for (int waited = 0; StampsMayHideAChange(before) && waited < kLongestSettleMs;
         waited += kSettlePauseMs) {
      Pause(kSettlePauseMs);
    }
    if (ToolError error = StatOpened(from, source, now)) return error;
    if (!SameVersion(before, now)) return {};
  }
  if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0 || ftruncate(to, 0) != 0) {
    return ToolFailure("cannot copy " + source + " to " + destination + ": " + SystemError());
  }
  if (ToolError error = CopyAllBytes(from, to, source, destination)) return error;
  if (ToolError error = StatOpened(from, source, copied)) return error;
  if (ToolError error = StatOpened(to, destination, now)) return error;
  unchanged = SameVersion(before, copied) && now.st_size == copied.st_size;
  return {};
}

// The destination's name in its directory, unless it is the source itself:
// replacing that would cut the board off its own file.
ToolError DestinationName(int into, const std::string& destination, const struct stat& source_info,
                          const std::string& source, std::string& name) {
  name = BaseNameOf(destination);
  struct stat existing;
  if (fstatat(into, name.empty() ? "." : name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    return {};
  }
  if (S_ISDIR(existing.st_mode)) return ToolFailure(destination + " is a directory");
  if (SameFile(existing, source_info)) {
    return ToolFailure(destination + " is " + source + " itself; not copied");
  }
  return {};
}

}  // namespace

ToolError CopyFileAtomically(const std::string& source, const std::string& destination) {
  struct stat info;
  int from = -1;
  if (ToolError error = OpenSource(source, info, from)) return error;
  std::string directory = DirectoryOf(destination);
  const int into = OpenDirectory(directory);
  if (into < 0) return ToolFailure("cannot open " + directory + ": " + SystemError());
  std::string name;
  if (ToolError error = DestinationName(into, destination, info, source, name)) return error;
  if (ToolError error = WaitForTheBoard(from, source)) return error;

  RemoveStaleTemporaries(into, kTemporaryPrefix);
  std::string temporary;
  int to = CreateTemporaryFile(into, kTemporaryPrefix, 0600, temporary);
  if (to < 0) return ToolFailure("cannot create a file in " + directory + ": " + SystemError());

  for (int attempt = 1;; ++attempt) {
    bool unchanged = false;
    if (ToolError error = CopyUnchanged(from, to, source, destination, info, unchanged)) {
      return error;
    }
    if (unchanged) break;
    if (attempt == kCopyAttempts) {
      return ToolFailure(source + " changed while it was copied, " + std::to_string(kCopyAttempts) +
                         " times; not copied");
    }
    Pause(kPauseBetweenAttemptsMs);
  }
  close(from);
  // A copy is data, never a program: nothing planted can be run through it.
  // Its group may be the directory's (setgid) rather than the source's, and
  // that group was never let read the source.
  mode_t mode = info.st_mode & 0666;
  struct stat copy;
  if (ToolError error = StatOpened(to, destination, copy)) return error;
  if (copy.st_gid != info.st_gid) mode &= ~mode_t{0070};
  if (fchmod(to, mode) != 0) {
    return ToolFailure("cannot set the mode of " + destination + ": " + SystemError());
  }
  timespec times[2] = {info.st_atim, info.st_mtim};
  if (futimens(to, times) != 0) {
    return ToolFailure("cannot set the time of " + destination + ": " + SystemError());
  }
  // A link planted at the destination is replaced here, never followed.
  const PlaceFailure failure = PlaceFile(to, into, temporary, into, name, Replacing::kReplace);
  if (failure.Renamed()) KeepFromNowOn(into, temporary);
  if (failure) return ToolFailure(PlaceFailureReason(failure, destination, destination, directory));
  close(into);
  return {};
}
