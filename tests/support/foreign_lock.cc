/*
 * Forks a child that takes the lock and then writes one byte to a pipe, so the constructor returns
 * only once the outcome is known. The lock lasts as long as the child does.
 */
#include "tests/support/foreign_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

ForeignLock::ForeignLock(const std::string& path, ForeignLockKind kind, int hold_ms) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // A directory (a backup run's lock) opens for reading only.
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY);
    const bool locked =
        kind == ForeignLockKind::kFlock ? flock(fd, LOCK_EX) == 0 : lockf(fd, F_LOCK, 0) == 0;
    if (!locked || write(ready[1], "!", 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    _exit(0);
  }
  // The parent's write end must go first: a child that fails exits without writing, and read()
  // then sees end of file instead of blocking.
  close(ready[1]);
  char byte = 0;
  locked_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
}

ForeignLock::~ForeignLock() {
  Release();
}

void ForeignLock::Release() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitForItsEnd();
}

void ForeignLock::WaitForItsEnd() {
  if (pid_ <= 0) return;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
