#include "host/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/unique_fd.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own walk allows

std::string Uid(uid_t uid) {
  return "uid " + std::to_string(uid);
}

std::deque<std::string> PartsOf(const std::string& path) {
  std::deque<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

bool IsTrustedOwner(uid_t owner, uid_t trusted) {
  return owner == 0 || owner == trusted;
}

std::string NotRootOr(uid_t owner, uid_t trusted) {
  return "belongs to " + Uid(owner) + ", not to root" +
         (trusted == 0 ? std::string() : " or " + Uid(trusted));
}

// Why an entry on the way to what is trusted is not: its owner, or others
// who can write it.  A sticky directory keeps others from replacing what is
// in it, and what is in it is checked next.
std::string WhyNotWrittenOnlyBy(const struct stat& info, uid_t trusted, const std::string& shown) {
  if (!IsTrustedOwner(info.st_uid, trusted)) return shown + " " + NotRootOr(info.st_uid, trusted);
  const bool sticky_directory = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_directory) {
    return shown + " can be written by others (mode " + ModeText(info.st_mode) + ")";
  }
  return "";
}

// A failure of the walk: nothing opened, errno set, and the reason when
// the policy refused something.  The descriptors still held close on the
// way out and leave errno as it is.
UniqueFd Refuse(std::string& refused, std::string why, int error) {
  refused = std::move(why);
  errno = error;
  return UniqueFd();
}

// Opens the path as the kernel would resolve it, one entry at a time, with
// the policy's rules; the last entry with flags.
UniqueFd WalkTo(std::string path, int flags, const WalkPolicy& policy, std::string& refused,
                struct stat& info) {
  // Every directory above must be judged, so the walk starts from /; with
  // the current directory gone there is no / to start from.
  if (policy.written_only) {
    AbsoluteHostPath absolute = AbsolutePathOf(path);
    if (absolute.error != 0) return Refuse(refused, "", absolute.error);
    path = std::move(absolute.path);
  }
  const bool absolute = !path.empty() && path.front() == '/';
  std::string shown = absolute ? "/" : ".";
  UniqueFd dir(open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir || fstat(dir.get(), &info) != 0) return Refuse(refused, "", errno);
  if (policy.written_only) {
    std::string why = WhyNotWrittenOnlyBy(info, policy.trusted, shown);
    if (!why.empty()) return Refuse(refused, why, EPERM);
  }
  std::deque<std::string> parts = PartsOf(path);
  int links = 0;
  if (parts.empty()) parts.push_back(".");
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    const std::string here = name == "."    ? shown
                             : name == ".." ? DirectoryOf(shown)
                                            : JoinedPath(shown, name);
    UniqueFd entry(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry || fstat(entry.get(), &info) != 0) return Refuse(refused, "", errno);
    if (S_ISLNK(info.st_mode)) {
      std::string why;
      if (!IsTrustedOwner(info.st_uid, policy.trusted))
        why = NotRootOr(info.st_uid, policy.trusted);
      if (why.empty() && ++links > kMaxLinks) why = "is one link too many on the way";
      if (!why.empty()) {
        return Refuse(refused, "the link " + here + " " + why + "; it is not followed", ELOOP);
      }
      std::string target(4096, '\0');
      const ssize_t length = readlinkat(entry.get(), "", target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        return Refuse(refused, "", length < 0 ? errno : ENAMETOOLONG);
      }
      target.resize(static_cast<size_t>(length));
      std::deque<std::string> more = PartsOf(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (parts.empty()) parts.push_back(".");
      if (!target.empty() && target.front() == '/') {
        dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        shown = "/";
        if (!dir) return Refuse(refused, "", errno);
      }
      continue;
    }
    // What is neither a file nor a directory is its reader's to refuse.
    const bool file_or_directory = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    if (policy.written_only && name != ".." && (file_or_directory || !last)) {
      std::string why = WhyNotWrittenOnlyBy(info, policy.trusted, here);
      if (!why.empty()) return Refuse(refused, why, EPERM);
    }
    if (last) {
      const struct stat seen = info;
      UniqueFd opened(openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      if (!opened) return Refuse(refused, "", errno);
      if (fstat(opened.get(), &info) != 0 || !SameFile(info, seen)) {
        return Refuse(refused, here + " was replaced while it was opened", EAGAIN);
      }
      return opened;
    }
    if (!S_ISDIR(info.st_mode)) return Refuse(refused, "", ENOTDIR);
    dir = std::move(entry);
    shown = here;
  }
  return UniqueFd();  // not reached: the last part returns
}

}  // namespace

WalkPolicy OwnLinksOnly() {
  return WalkPolicy{geteuid(), false};
}

WalkPolicy WrittenOnlyBy(uid_t trusted) {
  return WalkPolicy{trusted, true};
}

TrustedOpen OpenByWalk(const std::string& path, int flags, const WalkPolicy& policy) {
  TrustedOpen result;
  result.fd = WalkTo(path, flags, policy, result.untrusted, result.info);
  return result;
}

TrustedOpen OpenWrittenOnlyBy(const std::string& path, uid_t trusted, int flags) {
  return OpenByWalk(path, flags, WrittenOnlyBy(trusted));
}

int OpenFollowingOwnLinks(const std::string& path, int flags, std::string* why) {
  TrustedOpen opened = OpenByWalk(path, flags, OwnLinksOnly());
  const int error = errno;
  if (why != nullptr) *why = std::move(opened.untrusted);
  errno = error;
  return opened.fd.release();
}

int OpenDirectory(const std::string& path) {
  return OpenFollowingOwnLinks(path, O_RDONLY | O_DIRECTORY);
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  const UniqueFd dir(OpenDirectory(DirectoryOf(path)));
  if (!dir) return -1;
  return OpenInDirectory(dir.get(), BaseNameOf(path), flags, mode);
}
