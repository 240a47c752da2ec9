#include "host/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

#include "host/host_files.h"
#include "host/own_terminal.h"

namespace {

// Whom the switch made this process, for the reasons it gives afterwards.
std::string g_switched_to;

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

// Why an entry on the way to what is trusted is not: its owner, or others
// who can write it.  A sticky directory keeps others from replacing what is
// in it, and what is in it is checked next.
std::string WhyNotWrittenOnlyBy(const struct stat& info, uid_t trusted, const std::string& shown) {
  if (!IsTrustedOwner(info.st_uid, trusted)) {
    return shown + " belongs to " + Uid(info.st_uid) + ", not to root" +
           (trusted == 0 ? std::string() : " or " + Uid(trusted));
  }
  const bool sticky_directory = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_directory) {
    return shown + " can be written by others (mode " + ModeText(info.st_mode) + ")";
  }
  return "";
}

struct Walk {
  uid_t link_owner;  // besides root, whose links are followed
  bool writers_too;  // every entry must be written only by root or link_owner
  std::string why;   // set when the walk refused something
};

int Refuse(Walk& walk, std::string why, int error) {
  walk.why = std::move(why);
  errno = error;
  return -1;
}

// Opens the path as the kernel would resolve it, one entry at a time, with
// the walk's rules; the last entry with flags.
int WalkTo(std::string path, int flags, Walk& walk, struct stat& info) {
  // Every directory above must be judged, so the walk starts from /; with
  // the current directory gone there is no / to start from.
  if (walk.writers_too) {
    AbsoluteHostPath absolute = AbsolutePathOf(path);
    if (absolute.error != 0) return Refuse(walk, "", absolute.error);
    path = std::move(absolute.path);
  }
  const bool absolute = !path.empty() && path.front() == '/';
  std::string shown = absolute ? "/" : ".";
  int dir = open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Refuse(walk, "", errno);
  auto close_dir = [&dir] {
    if (dir >= 0) close(dir);
    dir = -1;
  };
  if (fstat(dir, &info) != 0) {
    const int error = errno;
    close_dir();
    return Refuse(walk, "", error);
  }
  if (walk.writers_too) {
    std::string why = WhyNotWrittenOnlyBy(info, walk.link_owner, shown);
    if (!why.empty()) {
      close_dir();
      return Refuse(walk, why, EPERM);
    }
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
    const int fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0) {
      const int error = errno;
      if (fd >= 0) close(fd);
      close_dir();
      return Refuse(walk, "", error);
    }
    if (S_ISLNK(info.st_mode)) {
      std::string why;
      if (!IsTrustedOwner(info.st_uid, walk.link_owner)) {
        why = "belongs to " + Uid(info.st_uid) + ", not to root" +
              (walk.link_owner == 0 ? std::string() : " or " + Uid(walk.link_owner));
      }
      if (why.empty() && ++links > kMaxLinks) why = "is one link too many on the way";
      std::string target(4096, '\0');
      const ssize_t length = why.empty() ? readlinkat(fd, "", target.data(), target.size()) : 0;
      close(fd);
      if (!why.empty()) {
        close_dir();
        return Refuse(walk, "the link " + here + " " + why + "; it is not followed", ELOOP);
      }
      if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        close_dir();
        return Refuse(walk, "", length < 0 ? errno : ENAMETOOLONG);
      }
      target.resize(static_cast<size_t>(length));
      std::deque<std::string> more = PartsOf(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (parts.empty()) parts.push_back(".");
      if (!target.empty() && target.front() == '/') {
        close_dir();
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        shown = "/";
        if (dir < 0) return Refuse(walk, "", errno);
      }
      continue;
    }
    // What is neither a file nor a directory is its reader's to refuse.
    const bool file_or_directory = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    if (walk.writers_too && name != ".." && (file_or_directory || !last)) {
      std::string why = WhyNotWrittenOnlyBy(info, walk.link_owner, here);
      if (!why.empty()) {
        close(fd);
        close_dir();
        return Refuse(walk, why, EPERM);
      }
    }
    if (last) {
      const struct stat seen = info;
      const int opened = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      close(fd);
      close_dir();
      if (opened < 0) return Refuse(walk, "", error);
      if (fstat(opened, &info) != 0 || !SameFile(info, seen)) {
        close(opened);
        return Refuse(walk, here + " was replaced while it was opened", EAGAIN);
      }
      return opened;
    }
    if (!S_ISDIR(info.st_mode)) {
      close(fd);
      close_dir();
      return Refuse(walk, "", ENOTDIR);
    }
    close_dir();
    dir = fd;
    shown = here;
  }
  return -1;  // not reached: the last part returns
}

// The tools find their configuration (rclone's, age's) where the board's
// user keeps it, not in root's home.
void TakeOnHomeOf(const std::string& name, const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("USER", name.c_str(), 1);
  setenv("LOGNAME", name.c_str(), 1);
  for (const char* entry : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR"}) {
    unsetenv(entry);
  }
}

}  // namespace

bool BoardOwnerOf(const std::string& board_dir, uid_t& owner) {
  struct stat info;
  if (stat(board_dir.empty() ? "." : board_dir.c_str(), &info) != 0) return false;
  owner = info.st_uid;
  return true;
}

std::string BecomeBoardOwner(const std::string& board_dir) {
  if (geteuid() != 0) return "";
  uid_t owner = 0;
  if (!BoardOwnerOf(board_dir, owner)) {
    return "cannot read the owner of the board's directory: " + std::string(strerror(errno));
  }
  if (owner == 0) return "";
  const passwd* user = getpwuid(owner);
  if (user == nullptr) {
    return "the board's directory belongs to " + Uid(owner) +
           ", which has no entry in the user database; root does not run on it as itself";
  }
  const gid_t gid = user->pw_gid;
  const std::string name = user->pw_name, home = user->pw_dir;
  const std::string who = "the board's owner " + name + " (" + Uid(owner) + ")";
  const std::string terminal_left = WhyATerminalWouldBeLeft();
  if (!terminal_left.empty()) return "root does not become " + who + ": " + terminal_left;
  // Groups first, while root may still set them; the uid last, for after it
  // nothing may be changed any more.
  if (initgroups(name.c_str(), gid) != 0) return "cannot take on the groups of " + who;
  if (setresgid(gid, gid, gid) != 0) return "cannot take on the group of " + who;
  if (setresuid(owner, owner, owner) != 0) return "cannot become " + who;
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  const bool all_owner = getresuid(&real, &effective, &saved) == 0 && real == owner &&
                         effective == owner && saved == owner &&
                         getresgid(&real_group, &effective_group, &saved_group) == 0 &&
                         real_group == gid && effective_group == gid && saved_group == gid;
  if (!all_owner || setuid(0) == 0 || seteuid(0) == 0) {
    return "root could still be regained after becoming " + who;
  }
  // The change of user closed /proc/PID to its new user, and the tools we
  // start as that user open what we hand them through /proc/PID/fd.  Nothing
  // of root's is held by now but the terminal, which the commands share.
  if (prctl(PR_SET_DUMPABLE, 1) != 0) return "cannot open the run to " + who;
  TakeOnHomeOf(name, home);
  g_switched_to = name;
  return "";
}

std::string SwitchedToUser() {
  return g_switched_to;
}

TrustedOpen OpenWrittenOnlyBy(const std::string& path, uid_t trusted, int flags) {
  TrustedOpen result;
  Walk walk{trusted, true, ""};
  result.fd = WalkTo(path, flags, walk, result.info);
  result.untrusted = walk.why;
  return result;
}

int OpenFollowingOwnLinks(const std::string& path, int flags, std::string* why) {
  Walk walk{geteuid(), false, ""};
  struct stat info;
  const int fd = WalkTo(path, flags, walk, info);
  const int error = errno;
  if (why != nullptr) *why = walk.why;
  errno = error;
  return fd;
}
