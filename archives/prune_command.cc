// prune: the dated archives no retention rule keeps removed, by the dates
// in their names, under the same locks as the backup runs take.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/dated_archives.h"
#include "archives/output.h"
#include "archives/retention.h"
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

int PruneArchives(const Board& board, const RetentionRules& rules, bool dry_run) {
  const std::vector<DatedArchive> archives = DatedArchivesOfEveryFormat(board);
  if (board.archiver == Archiver::kNone && archives.empty()) {
    Say("nothing to prune: with the archiver NONE the backup directory holds only the last run's "
        "copies");
    return 0;
  }
  const ArchiveDate today = Today();
  // One passed off as another day's is the sysop's to look at; and neither
  // it nor one dated after today stands for a day of the rules.
  std::vector<DatedArchive> ruled;
  for (const DatedArchive& archive : archives) {
    const std::string said = archive.name + " (dated " + StampOf(archive.date) + ")";
    if (!archive.not_its_day.empty()) {
      Note(archive.name + " " + archive.not_its_day + "; kept");
      if (dry_run) Say("keep " + said + ": it " + archive.not_its_day);
    } else if (archive.date > today) {
      if (dry_run) Say("keep " + said + ": dated after today");
    } else {
      ruled.push_back(archive);
    }
  }
  std::vector<ArchiveDate> dates;
  for (const DatedArchive& archive : ruled) dates.push_back(archive.date);
  const std::vector<RetentionVerdict> verdicts = DecideRetention(dates, rules, today);
  int removed = 0;
  for (size_t at = 0; at < ruled.size(); ++at) {
    const DatedArchive& archive = ruled[at];
    const std::string said = archive.name + " (" +
                             std::to_string(DayNumberOf(today) - DayNumberOf(archive.date)) +
                             " days old)";
    if (verdicts[at].keep()) {
      if (!dry_run) continue;
      std::string by;
      for (const KeptBy& kept : verdicts[at].kept_by) by += (by.empty() ? "" : ", ") + TextOf(kept);
      Say("keep " + said + ": " + by);
      continue;
    }
    struct stat info;
    const int fd = OpenToRemove(board, archive.name, info);
    if (fd < 0) continue;
    if (dry_run) {
      Say("would remove " + said + ": no rule keeps it");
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
