#include "host/own_temporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "host/host_files.h"
#include "host/unique_fd.h"

namespace {

constexpr int kUniqueLetters = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTriesForAFreshName = 100;

std::string UniqueName(std::string_view prefix) {
  unsigned char random[kUniqueLetters];
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    // Never short for so few bytes once the pool is ready; the name is then
    // still tried exclusively.
    for (int i = 0; i < kUniqueLetters; ++i) random[i] = static_cast<unsigned char>(rand());
  }
  std::string name(prefix);
  for (unsigned char byte : random) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return name;
}

bool IsUniqueLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct LinuxDirent {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

constexpr mode_t kPrivateDirectoryMode = 0700;

bool IsOwnPrivateDirectory(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 07777) == kPrivateDirectoryMode;
}

// Empties and removes a private directory that was looked at as `seen`.
// Inside it only we can make entries, so files and links there are simply
// unlinked (unlinking a link never touches what it names).
void RemoveOwnDirectory(int dir, const char* name, const struct stat& seen, int depth) {
  UniqueFd fd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0 || !SameFile(opened, seen) || !IsOwnPrivateDirectory(opened)) {
    return;
  }
  alignas(8) char buffer[4096];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(fd.get(), 0, SEEK_SET) != 0) break;
    for (;;) {
      const long got = syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
        at += entry->length;
        if (IsDotOrDotDot(entry->name)) continue;
        struct stat info;
        if (fstatat(fd.get(), entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
          removed = unlinkat(fd.get(), entry->name, 0) == 0 || removed;
        } else if (depth > 0 && IsOwnPrivateDirectory(info)) {
          RemoveOwnDirectory(fd.get(), entry->name, info, depth - 1);
        }
      }
    }
  }
  fd.reset();
  // One that is not empty yet stays: see RemoveOwnTemporary.
  (void)unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

int CreateUniqueFile(int dir, std::string_view prefix, mode_t mode, std::string& name) {
  for (int tries = 0; tries < kTriesForAFreshName; ++tries) {
    name = UniqueName(prefix);
    const int fd =
        openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int MakeUniqueDirectory(int dir, std::string_view prefix, std::string& name) {
  for (int tries = 0; tries < kTriesForAFreshName; ++tries) {
    name = UniqueName(prefix);
    if (mkdirat(dir, name.c_str(), kPrivateDirectoryMode) == 0) break;
    if (errno != EEXIST || tries + 1 == kTriesForAFreshName) return -1;
  }
  UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return -1;
  // Someone may have put a directory of theirs in its place meanwhile.
  // The failed call's errno is the reason; EPERM only for another's directory.
  struct stat info;
  int error = 0;
  if (fstat(fd.get(), &info) != 0) {
    error = errno;
  } else if (info.st_uid != geteuid()) {
    error = EPERM;
  } else if (fchmod(fd.get(), kPrivateDirectoryMode) != 0) {
    error = errno;
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  return fd.release();
}

bool IsUniqueName(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0) return false;
  name += length;
  for (int i = 0; i < kUniqueLetters; ++i) {
    if (!IsUniqueLetter(name[i])) return false;
  }
  return name[kUniqueLetters] == '\0';
}

void RemoveOwnTemporary(int dir, const char* name, const char* prefix) {
  if (!IsUniqueName(name, prefix)) return;
  struct stat info;
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid()) return;
  if (S_ISREG(info.st_mode)) {
    // One that cannot go stays: see the header.
    if ((info.st_mode & 07777 & ~mode_t{0666}) == 0) (void)unlinkat(dir, name, 0);
    return;
  }
  if (IsOwnPrivateDirectory(info)) RemoveOwnDirectory(dir, name, info, 1);
}
