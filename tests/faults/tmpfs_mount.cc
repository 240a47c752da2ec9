/*
 * Puts a tmpfs of a chosen size over a directory, fills it to an exact number of free pages or
 * turns it read-only, and takes it away on destruction. A refused mount is no test failure: the
 * constructor records the reason and leaves mounted_ false, which makes the destructor do nothing.
 * FillLeaving and Unfill share only the filler's file name.
 */
#include "tests/faults/tmpfs_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// In a mount namespace of its own the test's mounts vanish with the test
// process, even when it is killed before its teardown.
void LeaveTheSharedMountsOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  if (unshare(CLONE_NEWNS) != 0) return;
  // A new namespace keeps the propagation of the mounts it copies, so without this a mount under a
  // shared one would still reach the parent's namespace.
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

void WriteOrFail(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ADD_FAILURE() << "cannot write " << path << ": " << strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(done));
  }
}

}  // namespace

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TmpfsMount::TmpfsMount(const std::string& directory, size_t bytes) : directory_(directory) {
  if (geteuid() != 0) {
    refusal_ = "mounting a tmpfs needs root";
    return;
  }
  LeaveTheSharedMountsOnce();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    refusal_ = std::string("mount of a tmpfs refused: ") + strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  if (!mounted_) return;
  // A plain unmount fails while a file in it is still open; the lazy one then detaches it at once.
  if (umount2(directory_.c_str(), 0) != 0 && umount2(directory_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << directory_ << ": " << strerror(errno);
  }
}

void TmpfsMount::FillLeaving(size_t pages) const {
  const size_t page = PageSize();
  // The reserve holds the pages to be left; the filler takes every other
  // one; removing the reserve then frees exactly those.
  const std::string reserve = directory_ + "/RESERVE.BIN";
  const std::string filler = directory_ + "/" + kFillerName;
  int fd = open(reserve.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << reserve << ": " << strerror(errno);
  const std::string block(page, 'r');
  for (size_t i = 0; i < pages; ++i) WriteOrFail(fd, block, reserve);
  // Closed before the unlink below, since a removed file keeps its pages while a descriptor is
  // open.
  close(fd);

  // An earlier filler is extended, not truncated, so a repeated call can lower the number of free
  // pages; raising it needs Unfill first.
  fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << filler << ": " << strerror(errno);
  for (;;) {
    const ssize_t done = write(fd, block.data(), block.size());
    if (done < 0 && errno == EINTR) continue;
    // A full file system is the expected end of the loop.
    if (done < 0 && errno == ENOSPC) break;
    ASSERT_GT(done, 0) << filler << ": " << strerror(errno);
  }
  close(fd);
  ASSERT_EQ(unlink(reserve.c_str()), 0) << strerror(errno);
}

void TmpfsMount::Unfill() const {
  unlink((directory_ + "/" + kFillerName).c_str());
}

void TmpfsMount::RemountReadOnly() const {
  // A remount sets the flags anew, so those of the first mount are repeated.
  ASSERT_EQ(mount("tmpfs", directory_.c_str(), "tmpfs",
                  MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr),
            0)
      << strerror(errno);
}
