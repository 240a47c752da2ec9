// prune: old dated archives removed by the date in their names, under the
// same locks as the backup runs take.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/dated_archives.h"
#include "archives/output.h"
#include "platform/common/tool.h"
#include "system/file_locks.h"
#include "system/host_files.h"

namespace {

// The archive, opened and locked as an update locks it; -1 with a note
// when it is to be kept.
int OpenToRemove(const Board& board, const std::string& name, struct stat& info) {
  int fd = OpenInDirectory(board.backup_fd, name, O_RDWR);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    fd = OpenInDirectory(board.backup_fd, name, O_RDONLY);
  }
  std::string why;
  if (fd < 0) {
    why = errno == ELOOP ? "is a link" : "cannot be opened: " + SystemError();
  } else if (fstat(fd, &info) != 0) {
    why = "cannot be read: " + SystemError();
  } else {
    why = WhyNotOwnRegularFile(info);
  }
  if (why.empty() && !TryLock(fd, LockKind::kExclusive)) why = "is in use by another program";
  if (why.empty()) return fd;
  Note(name + " " + why + "; kept");
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int PruneArchives(const Board& board, long keep_days, long keep_last, bool dry_run) {
  if (board.archiver == Archiver::kNone) {
    Say("nothing to prune: with the archiver NONE the backup directory holds only the last run's "
        "copies");
    return 0;
  }
  const long today = DayNumberOf(Today());
  const std::vector<DatedArchive> archives = DatedArchives(board);
  int removed = 0;
  long newest_kept = 0;
  for (const DatedArchive& archive : archives) {
    const long age = today - DayNumberOf(archive.date);
    // One passed off as another day's is the sysop's to look at; and
    // neither it nor one dated after today stands for the newest ones.
    if (!archive.not_its_day.empty()) {
      Note(archive.name + " " + archive.not_its_day + "; kept");
      continue;
    }
    if (age < 0) continue;
    if (newest_kept++ < keep_last || age <= keep_days) continue;
    struct stat info;
    const int fd = OpenToRemove(board, archive.name, info);
    if (fd < 0) continue;
    const std::string said = archive.name + " (" + std::to_string(age) + " days old)";
    if (dry_run) {
      Say("would remove " + said);
    } else {
      // Removed only while the name is still the file that was checked.
      struct stat now;
      if (fstatat(board.backup_fd, archive.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameFile(now, info)) {
        Note(archive.name + " was replaced meanwhile; kept");
      } else if (unlinkat(board.backup_fd, archive.name.c_str(), 0) != 0) {
        Fail("cannot remove " + archive.name + " from " + board.backup_shown + ": " +
             SystemError());
      } else {
        Say("removed " + said);
        ++removed;
      }
    }
    close(fd);
  }
  if (removed > 0 && fsync(board.backup_fd) != 0) {
    Fail("cannot write " + board.backup_shown + " to disk: " + SystemError());
  }
  return 0;
}
