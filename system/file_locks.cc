#include "system/file_locks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "system/host_files.h"

namespace {

bool IsHeldElsewhere(int errno_value) {
  return errno_value == EWOULDBLOCK || errno_value == EAGAIN || errno_value == EACCES;
}

// An open file description's record lock: it conflicts with every lockf
// and fcntl lock of other programs, as a classic one does, but it is not
// lost when this process closes another descriptor of the same file (a
// library reading the archive through a second name, say).  F_WRLCK needs
// a descriptor open for writing; on one open for reading a read lock still
// keeps every writer's lock out.
bool TryRecordLock(int fd, LockKind kind) {
  struct flock lock {};
  lock.l_type = kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EBADF && kind == LockKind::kExclusive) {
    lock.l_type = F_RDLCK;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  }
  return !IsHeldElsewhere(errno) && errno != EBADF;
}

void Pause(int milliseconds) {
  timespec pause{0, milliseconds * 1'000'000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

template <typename Attempt>
bool RetryWithin(int seconds, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int pause = 5;; pause = std::min(pause * 2, 100)) {
    if (attempt()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pause(pause);
  }
}

// The descriptor a run shares for dir, or -1.
int SharedRunLockFor(int dir) {
  const char* entry = std::getenv(kRunLockEntry);
  if (entry == nullptr || *entry == '\0') return -1;
  char* end = nullptr;
  const long fd = std::strtol(entry, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1'000'000) return -1;
  struct stat shared, wanted;
  if (fstat(static_cast<int>(fd), &shared) != 0 || fstat(dir, &wanted) != 0) return -1;
  if (!S_ISDIR(shared.st_mode) || !SameFile(shared, wanted)) return -1;
  return static_cast<int>(fd);
}

}  // namespace

bool TryLock(int fd, LockKind kind) {
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  const bool flocked = flock(fd, operation | LOCK_NB) == 0;
  if (!flocked && IsHeldElsewhere(errno)) return false;
  if (TryRecordLock(fd, kind)) return true;
  // Holding one lock while waiting for the other could deadlock with a
  // program that takes them the other way round.
  if (flocked) flock(fd, LOCK_UN);
  return false;
}

bool LockWithin(int fd, LockKind kind, int seconds) {
  return RetryWithin(seconds, [&] { return TryLock(fd, kind); });
}

int LockWaitSeconds(int default_seconds) {
  const char* setting = std::getenv("VAULTIX_LOCK_WAIT");
  if (setting == nullptr || *setting == '\0') return default_seconds;
  char* end = nullptr;
  const long seconds = std::strtol(setting, &end, 10);
  if (*end != '\0' || seconds < 0 || seconds > 86'400) return default_seconds;
  return static_cast<int>(seconds);
}

void ShareDirectoryLock(int dir) {
  fcntl(dir, F_SETFD, 0);
  setenv(kRunLockEntry, std::to_string(dir).c_str(), 1);
}

bool TryLockDirectory(int dir) {
  const int shared = SharedRunLockFor(dir);
  // The same open directory as the run's: flock grants it to us at once.
  if (flock(shared >= 0 ? shared : dir, LOCK_EX | LOCK_NB) == 0) return true;
  return !IsHeldElsewhere(errno);
}

bool LockDirectoryWithin(int dir, int seconds) {
  return RetryWithin(seconds, [&] { return TryLockDirectory(dir); });
}
