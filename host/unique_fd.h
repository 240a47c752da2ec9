// A descriptor that closes itself: every early return of a function that
// opens something closes it, and a moved-from one closes nothing.  The close
// on destruction has no one to tell of a failure, so it is for what was only
// read or looked up; a file that was written is closed with Close(), whose
// result says whether a deferred write error showed.
#pragma once

#include <errno.h>
#include <unistd.h>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor over; nothing is closed.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes what is held and holds fd instead.  errno stays as it was, so
  // that a failure set just before a return survives the close.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int error = errno;
      // Nothing was written through it that a failed close could lose.
      (void)close(fd_);
      errno = error;
    }
    fd_ = fd;
  }

  // Closes what is held and says how: 0, or -1 with errno from close.
  int Close() { return close(release()); }

 private:
  int fd_ = -1;
};
