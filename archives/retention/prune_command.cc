// prune: the dated archives no retention rule keeps removed, by the dates
// in their names, under the same locks as the backup runs take.
#include "archives/retention/prune_command.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/dated_archives.h"
#include "archives/disk/open_backup.h"
#include "archives/retention/retention.h"
#include "host/file_locks.h"
#include "host/host_files.h"
#include "host/unique_fd.h"
#include "toolkit/tool.h"

namespace {

// Why an archive is kept without being opened to remove: another user's
// file is neither counted nor removed, whatever it is named.
std::string WhyNotOurs(const Board& board, const DatedArchive& archive) {
  struct stat info;
  if (fstatat(board.backup_fd, archive.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return "cannot be read: " + SystemError();
  return WhyNotOwnRegularFile(info);
}

// The archive, opened and locked as an update locks it; none with the
// reason when it is to be kept.  failed: the reason is an error, not a choice.
UniqueFd OpenToRemove(const Board& board, const std::string& name, struct stat& info,
                      std::string& why, bool& failed) {
  UniqueFd fd(OpenInDirectory(board.backup_fd, name, O_RDWR));
  if (!fd && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    fd.reset(OpenInDirectory(board.backup_fd, name, O_RDONLY));
  }
  failed = false;
  why.clear();
  if (!fd) {
    failed = errno != ELOOP;
    why = errno == ELOOP ? "is a link" : "cannot be opened: " + SystemError();
  } else if (fstat(fd.get(), &info) != 0) {
    failed = true;
    why = "cannot be read: " + SystemError();
  } else {
    why = WhyNotOwnRegularFile(info);
  }
  if (why.empty() && !TryLock(fd.get(), LockKind::kExclusive)) why = "is in use by another program";
  if (why.empty()) return fd;
  return UniqueFd();
}

// The first of the archives, newest first, that is whole with all ten;
// the size when none is.  Those that cannot be read say so in why_not.
ArchiveError NewestWholeAndComplete(const Board& board,
                                    const std::vector<DatedArchive>& newest_first,
                                    std::vector<std::string>& why_not, size_t& whole) {
  why_not.assign(newest_first.size(), "");
  for (whole = 0; whole < newest_first.size(); ++whole) {
    std::string why;
    OpenedArchive archive = OpenArchive(board, newest_first[whole].name, why);
    if (why.empty()) {
      std::vector<std::string> problems;
      if (ArchiveError error = ProblemsOf(board, archive, problems)) return error;
      if (!problems.empty()) why = problems.front();
    }
    if (archive.fd >= 0) close(archive.fd);
    if (why.empty()) return {};
    why_not[whole] = why;
  }
  return {};
}

}  // namespace

CommandEnd PruneArchives(const Board& board, const RetentionRules& rules, bool dry_run) {
  std::vector<DatedArchive> archives;
  if (ArchiveError error = DatedArchivesOfEveryFormat(board, archives)) return error;
  if (board.archiver == Archiver::kNone && archives.empty()) {
    Say("nothing to prune: with the archiver NONE the backup directory holds only the last run's "
        "copies");
    return 0;
  }
  const ArchiveDate today = Today();
  // One passed off as another day's is the sysop's to look at; and neither
  // it, nor one dated after today, nor another user's look-alike stands for
  // a day of the rules.
  std::vector<DatedArchive> ruled;
  bool failed = false;
  for (const DatedArchive& archive : archives) {
    const std::string said = archive.name + " (dated " + StampOf(archive.date) + ")";
    const std::string not_ours = WhyNotOurs(board, archive);
    if (!not_ours.empty()) {
      Note(archive.name + " " + not_ours + "; neither counted nor removed");
      if (dry_run) Say("keep " + said + ": it " + not_ours + ", and is not counted");
      failed = failed || not_ours.rfind("cannot", 0) == 0;
    } else if (!archive.not_its_day.empty()) {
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
  std::vector<RetentionVerdict> verdicts = DecideRetention(dates, rules, today);
  // A newest archive cut short must not take the last good one with it.
  std::vector<std::string> why_not_whole;
  size_t whole = 0;
  if (ArchiveError error = NewestWholeAndComplete(board, ruled, why_not_whole, whole)) {
    return error;
  }
  if (whole < ruled.size() && whole > 0)
    verdicts[whole].kept_by.insert(verdicts[whole].kept_by.begin(),
                                   {RetentionRule::kNewestWhole, 1});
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
      if (at == 0 && whole != 0) by += " (not whole and complete: " + why_not_whole[0] + ")";
      Say("keep " + said + ": " + by);
      continue;
    }
    struct stat info;
    std::string why;
    bool cannot = false;
    const UniqueFd fd = OpenToRemove(board, archive.name, info, why, cannot);
    if (!fd) {
      Note(archive.name + " " + why + "; kept");
      if (dry_run) Say("keep " + said + ": it " + why);
      failed = failed || cannot;
      continue;
    }
    if (dry_run) {
      Say("would remove " + said + ": no rule keeps it");
    } else {
      // Removed only while the name is still the file that was checked.
      struct stat now;
      if (fstatat(board.backup_fd, archive.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameFile(now, info)) {
        Note(archive.name + " was replaced meanwhile; kept");
      } else if (unlinkat(board.backup_fd, archive.name.c_str(), 0) != 0) {
        return Failure("cannot remove " + archive.name + " from " + board.backup_shown + ": " +
                       SystemError());
      } else {
        Say("removed " + said);
        ++removed;
      }
    }
  }
  if (removed > 0 && fsync(board.backup_fd) != 0) {
    return Failure("cannot write " + board.backup_shown + " to disk: " + SystemError());
  }
  if (failed) Note("not every archive could be read; those are kept");
  return failed ? kFoundProblem : 0;
}
