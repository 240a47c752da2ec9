/*
 * Builds a changed archive in a private directory and puts it in the old one's place as the last
 * step. BeginArchiveWork locks, opens and copies; OpenMember and PlaceMember bring in the files to
 * add; the caller then runs its tool. CommitArchiveWork places the result and cleans up, while
 * EndArchiveWork alone gives the update up. The ArchiveWork passed through them holds the open
 * descriptors, on which the later steps rely, and a mode that starts at NewFileMode and is only
 * narrowed by the old archive and the members.
 */
#include "platform/common/archive_work.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_locks.h"
#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/place_file.h"
#include "platform/common/files.h"
#include "toolkit/copy_bytes.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kWorkPrefix[] = ".vaultix-work-";
// Another run's update of the same directory may take as long as its tool.
constexpr int kDirectoryWaitSeconds = 600;
// A program that locked the archive itself (a reader, a copy) is brief.
constexpr int kArchiveWaitSeconds = 60;

// The path works only in a process that has this descriptor open under the same number, and only
// while it stays open.
std::string FdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The first try does not wait, so the waiting notice appears only when the lock is not free. The
// seconds that SayWaitingForLock returns, not the constant passed to it, bound the wait and appear
// in the error.
ToolError LockDirectory(const ArchiveWork& work) {
  if (TryLockDirectory(work.directory)) return {};
  const std::string directory = DirectoryOf(work.archive);
  const int seconds = SayWaitingForLock("another update in " + directory, kDirectoryWaitSeconds);
  if (!LockDirectoryWithin(work.directory, seconds)) {
    return ToolFailure("another update in " + directory + " did not end within " +
                       std::to_string(seconds) + " seconds");
  }
  return {};
}

// The old archive, opened without following a link; writable where it may
// be, so that a record lock can be exclusive.
ToolError OpenOldArchive(ArchiveWork& work) {
  work.old_archive = OpenInDirectory(work.directory, work.name, O_RDWR);
  if (work.old_archive < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    work.old_archive = OpenInDirectory(work.directory, work.name, O_RDONLY);
  }
  if (work.old_archive < 0) {
    // A missing old archive is no error: existed stays false and a new one will be made.
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return ToolFailure(work.archive + " is a link; not updated");
    return ToolFailure("cannot open " + work.archive + ": " + SystemError());
  }
  struct stat info;
  if (fstat(work.old_archive, &info) != 0)
    return ToolFailure("cannot open " + work.archive + ": " + SystemError());
  const std::string why = WhyNotOwnRegularFile(info);
  if (!why.empty()) return ToolFailure(work.archive + " " + why + "; not updated");
  work.existed = true;
  // With a mode of 0644 so far, an old archive of 0640 leaves 0640.
  work.mode &= info.st_mode & 0666;
  if (TryLock(work.old_archive, LockKind::kExclusive)) return {};
  const int seconds = SayWaitingForLock(work.archive, kArchiveWaitSeconds);
  if (!LockWithin(work.old_archive, LockKind::kExclusive, seconds)) {
    return ToolFailure(work.archive + " is locked by another program; not updated");
  }
  return {};
}

ToolError CopyInto(int from, int directory, const std::string& name, const std::string& from_path,
                   const struct stat* times) {
  // O_EXCL refuses a name that is already there, and 0600 keeps the copy to its owner.
  const int to = OpenInDirectory(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  const std::string to_path = JoinedPath(FdPath(directory), name);
  if (to < 0) return ToolFailure("cannot write " + to_path + ": " + SystemError());
  // The descriptor may already have been read, as a member is when RunAdapter sums it, so the copy
  // starts from byte 0.
  if (lseek(from, 0, SEEK_SET) != 0) {
    return ToolFailure("cannot read " + from_path + ": " + SystemError());
  }
  if (ToolError error = CopyAllBytes(from, to, from_path, to_path)) return error;
  if (times != nullptr) {
    const struct timespec both[2] = {times->st_atim, times->st_mtim};
    if (futimens(to, both) != 0) {
      return ToolFailure("cannot set the time of " + to_path + ": " + SystemError());
    }
  }
  if (close(to) != 0) return ToolFailure("cannot write " + to_path + ": " + SystemError());
  return {};
}

// A second name for an open file; false where this host allows neither way.
bool LinkOpenFile(int fd, int directory, const std::string& name) {
  // The link is made from the descriptor, so it names the very file that was opened and checked.
  // The first way can need a privilege; the second goes through the /proc entry, which is itself a
  // link and has to be followed.
  if (linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  return linkat(AT_FDCWD, FdPath(fd).c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

ToolError ArchivePathOf(const std::string& given, const std::string& extension, std::string& path) {
  std::string directory = DirectoryOf(given);
  std::string name = BaseNameOf(given);
  if (name.empty()) return ToolFailure("no archive name in " + given);
  // The extension goes on before the search: "backup" with ".ZIP" is looked up as "backup.ZIP",
  // and a "Backup.zip" already there then supplies its own spelling.
  if (name.find('.') == std::string::npos) name += extension;
  std::string existing;
  if (ToolError error = FindIgnoringCase(directory, name, existing)) return error;
  if (!existing.empty()) name = existing;
  path = given.find('/') == std::string::npos ? name : JoinedPath(directory, name);
  return {};
}

ToolError BeginArchiveWork(const std::string& archive, WorkCopy copy, ArchiveWork& work) {
  work = ArchiveWork{};
  work.archive = archive;
  work.name = BaseNameOf(archive);
  work.copy_name = work.name;
  work.mode = NewFileMode();
  work.directory = OpenDirectory(DirectoryOf(archive));
  if (work.directory < 0) {
    return ToolFailure("cannot open " + DirectoryOf(archive) + ": " + SystemError());
  }
  if (ToolError error = LockDirectory(work)) return error;
  if (ToolError error = OpenOldArchive(work)) return error;

  // Done under the directory lock, so no other update that takes the lock is still using what is
  // removed here.
  RemoveStaleTemporaries(work.directory, kWorkPrefix);
  work.work = MakeTemporaryDirectory(work.directory, kWorkPrefix, work.work_name);
  if (work.work < 0) {
    return ToolFailure("cannot make a work directory beside " + archive + ": " + SystemError());
  }
  work.copy = WorkPath(work, work.copy_name);
  if (!work.existed || copy == WorkCopy::kNone) return {};
  return CopyInto(work.old_archive, work.work, work.copy_name, archive, nullptr);
}

std::string WorkPath(const ArchiveWork& work, const std::string& name) {
  return JoinedPath(FdPath(work.work), name);
}

ToolError OpenMember(ArchiveWork& work, const std::string& path, struct stat& info, int& fd) {
  fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ELOOP) return ToolFailure(path + " is a link; not archived");
    return ToolFailure("cannot open " + path + ": " + SystemError());
  }
  if (fstat(fd, &info) != 0) return ToolFailure("cannot open " + path + ": " + SystemError());
  const std::string why = WhyNotOwnRegularFile(info);
  if (!why.empty()) return ToolFailure(path + " " + why + "; not archived");
  // It was opened without blocking only in case it was a FIFO.
  BlockFromNowOn(fd);
  // Members of 0644 and 0600 leave the archive at 0600 at most, so it does not open to others what
  // a member's mode kept from them.
  work.mode &= info.st_mode & 0666;
  return {};
}

ToolError PlaceMember(const ArchiveWork& work, int member, const std::string& relative_name) {
  const size_t slash = relative_name.find('/');
  int directory = work.work;
  std::string name = relative_name;
  if (slash != std::string::npos) {
    const std::string subdirectory = relative_name.substr(0, slash);
    name = relative_name.substr(slash + 1);
    // Later members of the same subdirectory find it already made, so EEXIST is no failure.
    if (mkdirat(work.work, subdirectory.c_str(), 0700) != 0 && errno != EEXIST) {
      return ToolFailure("cannot make " + WorkPath(work, subdirectory) + ": " + SystemError());
    }
    directory = OpenInDirectory(work.work, subdirectory, O_RDONLY | O_DIRECTORY);
    // Whatever the umask took, it must be private as the cleanup knows it,
    // or it and the work directory would stay.
    if (directory < 0 || fchmod(directory, 0700) != 0) {
      return ToolFailure("cannot open " + WorkPath(work, subdirectory) + ": " + SystemError());
    }
  }
  if (!LinkOpenFile(member, directory, name)) {
    struct stat info;
    if (fstat(member, &info) != 0) {
      return ToolFailure("cannot read " + relative_name + ": " + SystemError());
    }
    if (ToolError error = CopyInto(member, directory, name, relative_name, &info)) return error;
  }
  // Only a subdirectory opened here is closed; work.work is still needed by later members, the
  // tool and the commit.
  if (directory != work.work) close(directory);
  return {};
}

ToolError CommitArchiveWork(ArchiveWork& work) {
  // Opened afresh by name, since a tool may have written a new file instead of changing the copy
  // in place.
  const int fd = OpenInDirectory(work.work, work.copy_name, O_RDONLY);
  if (fd < 0) return ToolFailure("the new archive is missing: " + SystemError());
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ToolFailure("the new archive is not a file");
  }
  // Mode and time are set before the placement, so the archive does not stand under its real name
  // with the work copy's mode.
  if (fchmod(fd, work.mode) != 0) {
    return ToolFailure("cannot set the mode of " + work.copy + ": " + SystemError());
  }
  // Some tools date an archive by its newest member; a job that keeps
  // archives by their age must see when this one was last updated.
  if (futimens(fd, nullptr) != 0) {
    return ToolFailure("cannot set the time of " + work.copy + ": " + SystemError());
  }
  const PlaceFailure failure =
      PlaceFile(fd, work.work, work.copy_name, work.directory, work.name, Replacing::kReplace);
  if (failure) {
    return ToolFailure(
        PlaceFailureReason(failure, work.copy, work.archive, DirectoryOf(work.archive)));
  }
  EndArchiveWork(work);
  return {};
}

// The temporaries go first, while the directories are still open, and the locked directory is
// closed last. Each descriptor becomes -1, so a second call closes nothing twice.
void EndArchiveWork(ArchiveWork& work) {
  RemoveTemporaries();
  if (work.directory >= 0) KeepFromNowOn(work.directory, work.work_name);
  for (int* fd : {&work.work, &work.old_archive, &work.directory}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}
