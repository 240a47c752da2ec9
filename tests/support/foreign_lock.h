// Another program's lock on a file, for the tests of what our programs do
// with it: a child process that takes it, flock or lockf, and keeps it for a
// while or until it is released.
#pragma once

#include <sys/types.h>

#include <string>

enum class ForeignLockKind { kFlock, kLockf };

class ForeignLock {
 public:
  ForeignLock(const std::string& path, ForeignLockKind kind, int hold_ms = 60'000);
  ~ForeignLock();  // releases it
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  // Whether the child holds the lock.
  bool locked() const { return locked_; }
  // Ends the child now, and with it the lock.
  void Release();
  // Waits until the child gives the lock up by itself, at the end of hold_ms.
  void WaitForItsEnd();

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};
