#include "host/host_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/trust.h"

namespace {

constexpr int kUniqueLetters = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTriesForAFreshName = 100;

bool IsNameOnly(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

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
  const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !SameFile(opened, seen) || !IsOwnPrivateDirectory(opened)) {
    close(fd);
    return;
  }
  alignas(8) char buffer[4096];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(fd, 0, SEEK_SET) != 0) break;
    for (;;) {
      const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
        at += entry->length;
        if (IsDotOrDotDot(entry->name)) continue;
        struct stat info;
        if (fstatat(fd, entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
          removed = unlinkat(fd, entry->name, 0) == 0 || removed;
        } else if (depth > 0 && IsOwnPrivateDirectory(info)) {
          RemoveOwnDirectory(fd, entry->name, info, depth - 1);
        }
      }
    }
  }
  close(fd);
  unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

int OpenDirectory(const std::string& path) {
  return OpenFollowingOwnLinks(path, O_RDONLY | O_DIRECTORY);
}

DirectoryScan ScanDirectory(int dir, const std::function<bool(std::string_view)>& wanted) {
  DirectoryScan scan;
  const int fd = dup(dir);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    scan.error = errno;
    if (fd >= 0) close(fd);
    return scan;
  }
  // The duplicate shares dir's offset, which another scan may have moved.
  rewinddir(listing);
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (!IsDotOrDotDot(entry->d_name) && wanted(entry->d_name))
      scan.names.emplace_back(entry->d_name);
    errno = 0;
  }
  scan.error = errno;
  closedir(listing);
  std::sort(scan.names.begin(), scan.names.end());
  return scan;
}

std::vector<std::string> EntriesMatching(const std::string& directory,
                                         const std::function<bool(std::string_view)>& matches) {
  const int fd = OpenDirectory(directory);
  if (fd < 0) return {};
  DirectoryScan scan = ScanDirectory(fd, matches);
  close(fd);
  return std::move(scan.names);
}

int OpenInDirectory(int dir, const std::string& name, int flags, mode_t mode) {
  if (!IsNameOnly(name)) {
    errno = EINVAL;
    return -1;
  }
  return openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinedPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

AbsoluteHostPath AbsolutePathOf(const std::string& path) {
  if (!path.empty() && path.front() == '/') return {path, 0};
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return {"", errno};
  if (path.empty() || path == ".") return {cwd.get(), 0};
  return {JoinedPath(cwd.get(), path), 0};
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool BlockFromNowOn(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so this is the lowest free number.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  const int dir = OpenDirectory(DirectoryOf(path));
  if (dir < 0) return -1;
  const int fd = OpenInDirectory(dir, BaseNameOf(path), flags, mode);
  const int failure = errno;
  close(dir);
  errno = failure;
  return fd;
}

std::string WhyNotOwnRegularFile(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != geteuid()) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  return "";
}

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
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Someone may have put a directory of theirs in its place meanwhile.
  // The failed call's errno is the reason; EPERM only for another's directory.
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (info.st_uid != geteuid()) {
    error = EPERM;
  } else if (fchmod(fd, kPrivateDirectoryMode) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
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
    if ((info.st_mode & 07777 & ~mode_t{0666}) == 0) unlinkat(dir, name, 0);
    return;
  }
  if (IsOwnPrivateDirectory(info)) RemoveOwnDirectory(dir, name, info, 1);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
