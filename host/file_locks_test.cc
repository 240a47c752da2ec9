#include "host/file_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/foreign_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

using Kind = ForeignLockKind;

// Gives up both locks that TryLock took on fd: its flock and the record
// lock of its open file description.
void Release(int fd) {
  flock(fd, LOCK_UN);
  struct flock unlock {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &unlock);
}

// What a child sees of the locks on path: whether it can take each kind.
bool OthersCanTake(const std::string& path, Kind kind) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    const bool took =
        kind == Kind::kFlock ? flock(fd, LOCK_EX | LOCK_NB) == 0 : lockf(fd, F_TLOCK, 0) == 0;
    _exit(took ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("archive", "bytes");
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(FileLocksTest, TakesBothKindsAndSeesEitherKindHeldElsewhere) {
  for (Kind held : {Kind::kFlock, Kind::kLockf}) {
    SCOPED_TRACE(held == Kind::kFlock ? "flock held" : "lockf held");
    {
      ForeignLock holder(path_, held);
      ASSERT_TRUE(holder.locked());
      EXPECT_FALSE(TryLock(fd_, LockKind::kExclusive));
      EXPECT_FALSE(TryLock(fd_, LockKind::kShared));
      // Neither lock is kept when the other was refused.
      const Kind other = held == Kind::kFlock ? Kind::kLockf : Kind::kFlock;
      EXPECT_TRUE(OthersCanTake(path_, other));
    }
    ASSERT_TRUE(TryLock(fd_, LockKind::kExclusive));
    EXPECT_FALSE(OthersCanTake(path_, Kind::kFlock));
    EXPECT_FALSE(OthersCanTake(path_, Kind::kLockf));
    Release(fd_);
  }
}

TEST_F(FileLocksTest, AnExclusiveLockOnAFileOpenForReadingStillKeepsWritersOut) {
  const int reading = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(TryLock(reading, LockKind::kExclusive));
  EXPECT_FALSE(OthersCanTake(path_, Kind::kLockf));
  EXPECT_FALSE(OthersCanTake(path_, Kind::kFlock));
  close(reading);
}

TEST_F(FileLocksTest, LockWithinWaitsForARelease) {
  for (Kind held : {Kind::kFlock, Kind::kLockf}) {
    SCOPED_TRACE(held == Kind::kFlock ? "flock held" : "lockf held");
    ForeignLock holder(path_, held, 400);
    ASSERT_TRUE(holder.locked());
    const auto start = Clock::now();
    EXPECT_TRUE(LockWithin(fd_, LockKind::kExclusive, 5));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    Release(fd_);
  }
}

TEST_F(FileLocksTest, LockWithinGivesUpAfterItsTime) {
  for (Kind held : {Kind::kFlock, Kind::kLockf}) {
    SCOPED_TRACE(held == Kind::kFlock ? "flock held" : "lockf held");
    ForeignLock holder(path_, held);
    ASSERT_TRUE(holder.locked());
    const auto start = Clock::now();
    EXPECT_FALSE(LockWithin(fd_, LockKind::kExclusive, 1));
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(LockWithin(fd_, LockKind::kShared, 0));
  }
}

TEST(LockWaitSecondsTest, TakesOnlyAPlainNumberOfSeconds) {
  const struct {
    const char* setting;  // nullptr: unset
    int seconds;
  } cases[] = {
      {nullptr, 60}, {"", 60}, {"5", 5}, {"0", 0}, {"-1", 60}, {"5s", 60}, {"86401", 60},
  };
  for (const auto& c : cases) {
    if (c.setting == nullptr) {
      unsetenv("VAULTIX_LOCK_WAIT");
    } else {
      setenv("VAULTIX_LOCK_WAIT", c.setting, 1);
    }
    EXPECT_EQ(LockWaitSeconds(60), c.seconds) << (c.setting ? c.setting : "unset");
  }
  unsetenv("VAULTIX_LOCK_WAIT");
}

// In a child: whether TryLockDirectory on its own descriptor of `open_path`
// succeeds while the test holds the lock on `held_path`, shared or not.
bool ChildTakesDirectory(const std::string& held_path, const std::string& open_path, bool share) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int held = open(held_path.c_str(), O_RDONLY | O_DIRECTORY);
    if (flock(held, LOCK_EX | LOCK_NB) != 0) _exit(2);
    if (share) ShareDirectoryLock(held);
    // A tool the run started: its own descriptor, and another process.
    const pid_t tool = fork();
    if (tool == 0) {
      const int mine = open(open_path.c_str(), O_RDONLY | O_DIRECTORY);
      _exit(TryLockDirectory(mine) ? 0 : 1);
    }
    int status = 0;
    waitpid(tool, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DirectoryLockTest, ARunSharesItsLockWithItsToolsForThatDirectoryOnly) {
  TempDir dir;
  const std::string backup = dir.MakeDir("BACKUP");
  const std::string other = dir.MakeDir("OTHER");
  EXPECT_TRUE(ChildTakesDirectory(backup, backup, true));
  EXPECT_FALSE(ChildTakesDirectory(backup, backup, false));
  // Another program's update of OTHER is not ended by the run's share.
  const int elsewhere = open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(elsewhere, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(ChildTakesDirectory(backup, other, true));
  close(elsewhere);
  EXPECT_TRUE(ChildTakesDirectory(backup, other, true));
}

}  // namespace

// A process that is not the run's descendant gets nothing from the run's
// entry, though it names the run and the directory rightly: a helper a
// command left behind, or anyone who copied the entry.
TEST(DirectoryLockTest, OnlyTheRunsDescendantsShareItsLock) {
  TempDir dir;
  const std::string backup = dir.MakeDir("BACKUP");
  int entry_pipe[2], done_pipe[2];
  ASSERT_EQ(pipe(entry_pipe), 0);
  ASSERT_EQ(pipe(done_pipe), 0);
  const pid_t run = fork();
  if (run == 0) {
    close(entry_pipe[0]);
    close(done_pipe[1]);
    const int held = open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (flock(held, LOCK_EX | LOCK_NB) != 0) _exit(2);
    ShareDirectoryLock(held);
    const char* entry = std::getenv(kRunLockEntry);
    if (entry == nullptr || write(entry_pipe[1], entry, std::strlen(entry)) < 0) _exit(3);
    close(entry_pipe[1]);
    char ignored;
    if (read(done_pipe[0], &ignored, 1) < 0) _exit(4);  // holds the lock until told
    _exit(0);
  }
  close(entry_pipe[1]);
  close(done_pipe[0]);
  char entry[128] = {};
  ASSERT_GT(read(entry_pipe[0], entry, sizeof entry - 1), 0);
  close(entry_pipe[0]);
  ASSERT_EQ(setenv(kRunLockEntry, entry, 1), 0);
  const int mine = open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_FALSE(TryLockDirectory(mine));
  close(done_pipe[1]);
  int status = 0;
  waitpid(run, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(TryLockDirectory(mine)) << "free once the run has ended";
  close(mine);
  unsetenv(kRunLockEntry);
}
