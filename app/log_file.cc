#include "app/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_files.h"
#include "host/path_rules.h"
#include "system/failure_notes.h"

namespace {

// Links that lead to links: as many as the system itself follows.
constexpr int kMostLinks = 40;

void Refuse(LogFile& log, const std::string& event_log, const std::string& host_path,
            const std::string& why, int error) {
  log.refused = true;
  AddFailureNote("event log " + event_log + " (" + host_path + ") " + why + "; no record written");
  errno = error;
}

enum class LinkRead { kFollow, kGone, kForeign };

// The text of the link at name in dir, when we may follow it.  The link is
// opened itself, so the owner checked is the owner of the text read.
LinkRead ReadOwnLink(int dir, const std::string& name, std::string& target, uid_t& owner) {
  const int link = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return LinkRead::kGone;
  struct stat info {};
  LinkRead read = LinkRead::kGone;  // replaced by something else: look again
  if (fstatat(link, "", &info, AT_EMPTY_PATH) == 0 && S_ISLNK(info.st_mode)) {
    owner = info.st_uid;
    read = LinkRead::kForeign;
    char text[4096];
    const ssize_t length = readlinkat(link, "", text, sizeof text);
    if ((owner == geteuid() || owner == 0) && length > 0 &&
        static_cast<size_t>(length) < sizeof text) {
      target.assign(text, static_cast<size_t>(length));
      read = LinkRead::kFollow;
    }
  }
  close(link);
  return read;
}

// Someone changing the name between our looks can make us look again, but
// not forever.
constexpr int kMostLooks = 100;

LogFile OpenIn(int base, const std::string& path, const std::string& event_log, int links,
               bool create) {
  LogFile log;
  log.directory = openat(base, DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (log.directory < 0) return log;
  log.name = BaseNameOf(path);
  for (int look = 0;; ++look) {
    if (look == kMostLooks) {
      Refuse(log, event_log, path, "kept changing while it was opened", EACCES);
      return log;
    }
    log.fd = OpenInDirectory(log.directory, log.name, O_RDWR);
    if (log.fd >= 0) break;
    if (errno == ENOENT && create) {
      log.fd = OpenInDirectory(log.directory, log.name, O_RDWR | O_CREAT | O_EXCL, 0666);
      log.created = log.fd >= 0;
      if (log.fd >= 0) break;
      if (errno == EEXIST) continue;  // made meanwhile: open what is there now
      return log;
    }
    if (errno != ELOOP) return log;
    std::string target;
    uid_t owner = 0;
    const LinkRead read = ReadOwnLink(log.directory, log.name, target, owner);
    if (read == LinkRead::kGone) continue;
    if (read == LinkRead::kForeign) {
      Refuse(log, event_log, path,
             "is a link that another user (uid " + std::to_string(owner) + ") owns; not followed",
             ELOOP);
      return log;
    }
    if (links == kMostLinks) {
      Refuse(log, event_log, path, "leads through too many links", ELOOP);
      return log;
    }
    // A relative link is taken from the directory it lies in.
    LogFile followed = OpenIn(log.directory, target, event_log, links + 1, create);
    const int error = errno;
    CloseLogDirectory(log);
    errno = error;
    return followed;
  }
  BlockFromNowOn(log.fd);
  struct stat info {};
  if (fstat(log.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(log.fd);
    log.fd = -1;
    Refuse(log, event_log, path, "is not a regular file", EACCES);
  }
  return log;
}

}  // namespace

LogFile OpenLogFile(const std::string& host_path, const std::string& event_log, bool create) {
  return OpenIn(AT_FDCWD, host_path, event_log, 0, create);
}

bool RemoveIfCreated(const LogFile& log) {
  if (!log.created) return true;
  if (log.directory < 0) return false;
  struct stat opened {
  }, named{};
  if (fstat(log.fd, &opened) != 0) return false;
  if (fstatat(log.directory, log.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!SameFile(opened, named)) return true;
  return unlinkat(log.directory, log.name.c_str(), 0) == 0;
}

void CloseLogDirectory(LogFile& log) {
  if (log.directory >= 0) close(log.directory);
  log.directory = -1;
}
