#include "host/file_locks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/unique_fd.h"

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

// The parent of pid as /proc tells it, or 0 when it cannot.
pid_t ParentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char text[512];
  const ssize_t got = read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "pid (name) state ppid ...": the name may hold any byte, ")" too.
  const char* after_name = std::strrchr(text, ')');
  if (after_name == nullptr) return 0;
  char state = '\0';
  int parent = 0;
  if (std::sscanf(after_name + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// Whether pid started us, directly or through others.  A process its
// starter left behind is handed to another parent and is no longer one of
// its descendants.
bool IsOurAncestor(pid_t pid) {
  if (pid <= 0) return false;
  pid_t step = getppid();
  for (int depth = 0; step > 0 && depth < 4096; ++depth) {
    if (step == pid) return true;
    if (step == 1) return false;
    step = ParentOf(step);
  }
  return false;
}

// Whether a run that started us holds the lock on dir: the entry names the
// run's process and the directory it holds, and the run holds that lock
// until it ends.
bool HeldByRunThatStartedUs(int dir) {
  const char* entry = std::getenv(kRunLockEntry);
  if (entry == nullptr || *entry == '\0') return false;
  long long run = 0;
  unsigned long long device = 0, inode = 0;
  char end = '\0';
  if (std::sscanf(entry, "%lld:%llu:%llu%c", &run, &device, &inode, &end) != 3) return false;
  struct stat wanted {};
  if (fstat(dir, &wanted) != 0 || !S_ISDIR(wanted.st_mode)) return false;
  if (wanted.st_dev != device || wanted.st_ino != inode) return false;
  return IsOurAncestor(static_cast<pid_t>(run));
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
  struct stat held {};
  if (fstat(dir, &held) != 0) return;
  const std::string entry = std::to_string(getpid()) + ":" +
                            std::to_string(static_cast<unsigned long long>(held.st_dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(held.st_ino));
  setenv(kRunLockEntry, entry.c_str(), 1);
}

bool TryLockDirectory(int dir) {
  if (flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
  if (!IsHeldElsewhere(errno)) return true;
  return HeldByRunThatStartedUs(dir);
}

bool LockDirectoryWithin(int dir, int seconds) {
  return RetryWithin(seconds, [&] { return TryLockDirectory(dir); });
}
