#include "host/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// Every way a descriptor leaves a UniqueFd closes it exactly once, and the
// errno a failure set before a return outlives the close on the way out.
TEST(UniqueFdTest, ClosesOnceWhicheverWayItEndsAndKeepsErrno) {
  int seen = -1;
  {
    const UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    seen = fd.get();
    ASSERT_TRUE(IsOpen(seen));
    errno = ELOOP;
  }
  EXPECT_EQ(errno, ELOOP) << "errno kept through the close";
  EXPECT_FALSE(IsOpen(seen)) << "closed at the end of its scope";

  UniqueFd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
  seen = first.get();
  UniqueFd second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), seen);
  // Opened while the other is still held, so its number differs.
  second = UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_NE(second.get(), seen);
  EXPECT_FALSE(IsOpen(seen)) << "the one replaced is closed";

  const int kept = second.release();
  EXPECT_FALSE(second);
  second.reset();
  EXPECT_TRUE(IsOpen(kept)) << "a released descriptor is the caller's";
  UniqueFd again(kept);
  EXPECT_EQ(again.Close(), 0);
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_FALSE(again);
  EXPECT_EQ(again.Close(), -1) << "nothing left to close";
}

}  // namespace
