/*
 * Compares a live file with its unpacked member, block by block, and puts the outcome into words.
 * AgainstLiveFile opens the path, turns what it finds there into a verdict, and hands a regular
 * file on to CompareWithMember, which also takes a descriptor the caller already holds. Trouble
 * with the live file is a verdict and the call succeeds; trouble with the member is a Failure.
 */
#include "archives/disk/live_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "host/host_files.h"
#include "host/host_io.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"

namespace {

constexpr size_t kBuffer = 1 << 16;

// Fills the buffer unless the file ends first; -1 on a read error.
ssize_t ReadFull(int fd, char* buffer) {
  // One read may return less than was asked for, so it repeats until the buffer is full or the
  // file ends. Otherwise two equal files could yield different counts and look changed. A file of
  // 100000 bytes gives 65536, then 34464, then 0.
  size_t done = 0;
  while (done < kBuffer) {
    const ssize_t got = read(fd, buffer + done, kBuffer - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ArchiveError CompareWithMember(int live_fd, int members_dir, const std::string& name,
                               std::string& verdict) {
  // From the start, whoever read the descriptor before.
  if (lseek(live_fd, 0, SEEK_SET) != 0) {
    verdict = std::string("live file unreadable: ") + strerror(errno);
    return {};
  }
  const UniqueFd member_fd(OpenInDirectory(members_dir, name, O_RDONLY));
  if (!member_fd) return Failure("cannot read the unpacked " + name + ": " + SystemError());
  std::unique_ptr<char[]> live_bytes(new char[kBuffer]), member_bytes(new char[kBuffer]);
  verdict = "same";
  for (;;) {
    const ssize_t live_got = ReadFull(live_fd, live_bytes.get());
    const ssize_t member_got = ReadFull(member_fd.get(), member_bytes.get());
    if (live_got < 0) {
      verdict = std::string("live file unreadable: ") + strerror(errno);
      break;
    }
    if (member_got < 0) return Failure("cannot read the unpacked " + name + ": " + SystemError());
    // The counts are compared first, so memcmp runs only over bytes that both buffers hold.
    if (live_got != member_got ||
        std::memcmp(live_bytes.get(), member_bytes.get(), static_cast<size_t>(live_got)) != 0) {
      verdict = "changed since";
      break;
    }
    // Both files ended together, with every block before this equal.
    if (live_got == 0) break;
  }
  return {};
}

ArchiveError AgainstLiveFile(int members_dir, const std::string& name, const std::string& live,
                             std::string& verdict) {
  // This verdict stands for an empty path and for ENOENT; the other outcomes overwrite it.
  verdict = "live file missing";
  if (live.empty()) return {};
  const UniqueFd live_fd(OpenNoFollow(live, O_RDONLY));
  if (!live_fd) {
    if (errno != ENOENT) {
      verdict = errno == ELOOP ? "live file is a link"
                               : std::string("live file unreadable: ") + strerror(errno);
    }
    return {};
  }
  struct stat info;
  if (fstat(live_fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    verdict = "live file is no regular file";
    return {};
  }
  BlockFromNowOn(live_fd.get());
  return CompareWithMember(live_fd.get(), members_dir, name, verdict);
}
