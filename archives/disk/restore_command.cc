// restore: members back under the board's own names, each one whole, with
// its stored time, the owner of the file it replaces and a mode no wider
// than the board had for it; nothing while a node holds a live file, over a
// file someone else put there, or over a file that changed since the backup
// unless asked.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/backup_facts.h"
#include "archives/disk/disk_commands.h"
#include "archives/disk/live_files.h"
#include "archives/disk/open_backup.h"
#include "archives/disk/unpack.h"
#include "host/board_owner.h"
#include "host/dos_path.h"
#include "host/file_locks.h"
#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"
#include "toolkit/copy_bytes.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kPrivatePrefix[] = ".vaultix-restore-";

struct Restoring {
  const BoardFile* expected = nullptr;
  std::string member;   // as the archive stores it
  std::string base;     // the live file's name in its directory
  int dir = -1;         // the live file's directory
  int live_fd = -1;     // the live file, locked by us; -1 when it is gone
  struct stat live {};  // what live_fd is
  bool gone = false, same = false;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0600;
  mode_t live_mode = 0;  // the live file's, when it was wider than what it gets
  std::string refused;   // why it cannot be restored at all
  bool needs_force = false;
  mode_t recorded_mode = 0600;  // the widest the backup allows it
};

std::string Shown(const Restoring& file) {
  return file.expected->live_shown + " (" + file.expected->live_path + ")";
}

std::string OwnerAndMode(uid_t uid, gid_t gid, mode_t mode) {
  const passwd* user = getpwuid(uid);
  const group* group = getgrgid(gid);
  return (user != nullptr ? std::string(user->pw_name) : std::to_string(uid)) + ":" +
         (group != nullptr ? std::string(group->gr_name) : std::to_string(gid)) + " " +
         ModeText(mode);
}

// The ten, or those named, ignoring case.
ArchiveError ChosenLiveFiles(const Board& board, const std::vector<std::string>& names,
                             std::vector<const BoardFile*>& chosen) {
  const std::vector<BoardFile>& ten = board.files;
  for (const BoardFile& expected : ten) {
    bool wanted = names.empty();
    for (const std::string& name : names) wanted = wanted || SameDosName(name, expected.name);
    if (wanted) chosen.push_back(&expected);
  }
  for (const std::string& name : names) {
    bool known = false;
    for (const BoardFile& expected : ten) known = known || SameDosName(name, expected.name);
    if (!known) return Failure(name + " is none of the ten files the board backs up", kUsageError);
  }
  return {};
}

// The board's user owns the directory that holds vaultix.cfg; a file put
// back where none is gets that user and the user's own group.
ArchiveError BoardUser(const Board& board, uid_t& uid, gid_t& gid) {
  if (!BoardOwnerOf(board.board_dir, uid))
    return Failure("cannot read the board directory " + board.board_dir + ": " + SystemError());
  const passwd* user = getpwuid(uid);
  gid = user != nullptr ? user->pw_gid : getegid();
  return {};
}

// Only root gives a file to another user, or to a group it is not in.
std::string WhyWeCannotGive(uid_t uid, gid_t gid) {
  if (geteuid() == 0) return "";
  if (uid != geteuid()) return "belongs to another user, and only root can give it back to them";
  if (gid == getegid()) return "";
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0 && getgroups(count, groups.data()) == count) {
    for (gid_t group : groups)
      if (group == gid) return "";
  }
  return "belongs to a group that the running user is not in, and only root can give it back";
}

// No wider than any other live file of the board: none of them would let
// in someone that this one does not.
mode_t NarrowestModeOfTheBoard(const Board& board, const BoardFile& except) {
  mode_t mode = 0777;
  bool any = false;
  for (const BoardFile& expected : board.files) {
    struct stat info {};
    if (&expected == &except || expected.live_path.empty() ||
        lstat(expected.live_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    mode &= info.st_mode & 0777;
    any = true;
  }
  return any ? mode : 0600;
}

// The widest mode the board had for the file: no wider than what the
// backup recorded, nor than the board's other files (a live file that
// another user shaped says nothing of what it was).
mode_t WidestModeFor(const Board& board, const Restoring& file) {
  return NarrowestModeOfTheBoard(board, *file.expected) & file.recorded_mode;
}

// What the backup recorded of the member's mode: the archive's own mode,
// which the run keeps no wider than any member's, and the member's where
// the format stores it (arj does, and gives it back on unpacking); for
// NONE the copy's.
mode_t RecordedModeOf(const OpenedArchive& archive, const Board& board, int members_dir,
                      const std::string& member) {
  struct stat info {};
  if (archive.fd < 0)
    return fstatat(board.backup_fd, member.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
               ? info.st_mode & 0777
               : 0600;
  mode_t mode = archive.info.st_mode & 0777;
  if (archive.format == Archiver::kArj &&
      fstatat(members_dir, member.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    mode &= info.st_mode;
  return mode;
}

// A live file that neither the board's user nor root owns was put there by
// someone else: what is restored would be theirs, or in their reach.
ArchiveError WhyNotTheBoards(const Board& board, uid_t uid, gid_t gid, mode_t mode,
                             std::string& why) {
  uid_t board_uid = 0;
  gid_t board_gid = 0;
  why.clear();
  if (ArchiveError error = BoardUser(board, board_uid, board_gid)) return error;
  if (uid == board_uid || uid == 0) return {};
  why = "belongs to neither the board's user nor root, so someone else put it there (" +
        OwnerAndMode(uid, gid, mode) + "); remove it, or give it to the board's user";
  return {};
}

// Opens, locks and compares the live file; why it cannot be restored, or
// empty.  stopped: what stopped the looking, which comes first.
std::string WhyNotRestorable(const Board& board, Restoring& file, int members_dir,
                             ArchiveError& stopped) {
  const std::string& path = file.expected->live_path;
  if (!file.expected->live_ambiguity.empty())
    return "is not one file: " + file.expected->live_ambiguity;
  if (path.empty()) return "names no file on this host";
  file.base = BaseNameOf(path);
  file.dir = OpenDirectory(DirectoryOf(path));
  if (file.dir < 0) return "cannot be put back: its directory cannot be opened: " + SystemError();
  RemoveStaleTemporaries(file.dir, kPrivatePrefix);
  // For writing when we may, so that a lock of any kind is seen.
  file.live_fd = OpenInDirectory(file.dir, file.base, O_RDWR);
  if (file.live_fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
    file.live_fd = OpenInDirectory(file.dir, file.base, O_RDONLY);
  if (file.live_fd < 0) {
    if (errno == ENOENT) {
      file.gone = true;
      stopped = BoardUser(board, file.uid, file.gid);
      file.mode = WidestModeFor(board, file);
      return "";
    }
    const int error = errno;
    const std::string why = error == ELOOP ? "is a link" : "cannot be opened: " + SystemError();
    // Unreadable because it is someone else's: that is the reason to give.
    struct stat info {};
    if (error == EACCES && fstatat(file.dir, file.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      std::string others;
      stopped = WhyNotTheBoards(board, info.st_uid, info.st_gid, info.st_mode, others);
      if (!others.empty()) return others;
      const std::string not_ours = WhyWeCannotGive(info.st_uid, info.st_gid);
      if (!not_ours.empty())
        return not_ours + " (" + OwnerAndMode(info.st_uid, info.st_gid, info.st_mode) + ")";
    }
    return why;
  }
  if (fstat(file.live_fd, &file.live) != 0) return "cannot be read: " + SystemError();
  if (!S_ISREG(file.live.st_mode)) return "is not a regular file";
  BlockFromNowOn(file.live_fd);
  file.uid = file.live.st_uid;
  file.gid = file.live.st_gid;
  file.mode = file.live.st_mode & 0777;
  if (!TryLock(file.live_fd, LockKind::kExclusive))
    return "is locked by another program (a node still running?); it is " +
           OwnerAndMode(file.uid, file.gid, file.mode);
  std::string others;
  stopped = WhyNotTheBoards(board, file.uid, file.gid, file.mode, others);
  if (stopped || !others.empty()) return others;
  const mode_t widest = WidestModeFor(board, file);
  if ((file.mode & ~widest) != 0) {
    file.live_mode = file.mode;
    file.mode &= widest;
  }
  const std::string why_not = WhyWeCannotGive(file.uid, file.gid);
  if (!why_not.empty()) return why_not + " (" + OwnerAndMode(file.uid, file.gid, file.mode) + ")";
  std::string verdict;
  stopped = CompareWithMember(file.live_fd, members_dir, file.member, verdict);
  if (stopped) return "";
  if (verdict != "same" && verdict != "changed since") return verdict;
  file.same = verdict == "same";
  return "";
}

// What the live file is now, for the listing.
std::string StateOf(const Restoring& file, time_t archive_time) {
  if (file.gone) return "gone";
  if (file.same) return "the same as in the archive";
  return "changed since the backup (modified " + LocalTimeText(file.live.st_mtime) +
         (file.live.st_mtime > archive_time ? ", after the archive" : "") + ")";
}

// The owner and mode it gets, and the live mode when that was wider.
std::string GivenOwnerAndMode(const Restoring& file) {
  return OwnerAndMode(file.uid, file.gid, file.mode) +
         (file.live_mode != 0 ? ", narrowed from " + ModeText(file.live_mode) : "");
}

// The dry run's line for the file: what would happen to it, and why not.
std::string DryRunLine(const Restoring& file, time_t archive_time) {
  const std::string to = (file.member.empty() ? file.expected->name : file.member) + " -> " +
                         file.expected->live_path + ": ";
  if (!file.refused.empty()) {
    const bool is = file.refused.rfind("is ", 0) == 0;
    return to + "refused: " + file.refused.substr(is ? 3 : 0);
  }
  const std::string state = StateOf(file, archive_time);
  if (file.same) return to + state + "; left alone";
  if (file.needs_force)
    return to + "needs --force (" + state + "; would be " + GivenOwnerAndMode(file) + ")";
  return to + "would be restored (" + state + "; " + GivenOwnerAndMode(file) + ")";
}

// Writes the member whole in a private directory beside the live file, as
// the live file is, and renames it over the live name.
// stored: the stored time it was given.
ArchiveError PutInPlace(const Restoring& file, int members_dir, time_t& stored_time) {
  const std::string shown = Shown(file);
  std::string private_name;
  const UniqueFd private_dir(MakeTemporaryDirectory(file.dir, kPrivatePrefix, private_name));
  if (!private_dir)
    return Failure("cannot make a private directory beside " + shown + ": " + SystemError());
  const UniqueFd from(OpenInDirectory(members_dir, file.member, O_RDONLY));
  struct stat stored {};
  if (!from || fstat(from.get(), &stored) != 0)
    return Failure("cannot read the unpacked " + file.member + ": " + SystemError());
  // PlaceMember closes it and says when that fails; it is dropped unchecked
  // only after a failure that is already the reason.
  UniqueFd to(OpenInDirectory(private_dir.get(), file.base, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!to) {
    return Failure("cannot write " + file.member + " beside " + shown + ": " + SystemError());
  }
  if (const ToolError uncopied =
          CopyAllBytes(from.get(), to.get(), "the unpacked " + file.member, shown)) {
    return FailureOf(uncopied);
  }
  const struct timespec times[2] = {stored.st_atim, stored.st_mtim};
  const std::string giving = "cannot give " + file.member + " the owner, mode and time of " + shown;
  const std::string as_it_was = "; " + shown + " is as it was";
  if (fchown(to.get(), file.uid, file.gid) != 0 || fchmod(to.get(), file.mode) != 0 ||
      futimens(to.get(), times) != 0) {
    return Failure(giving + ": " + SystemError() + as_it_was);
  }
  // The name must still be the file that was checked and locked.
  if (!file.gone) {
    struct stat now {};
    if (fstatat(file.dir, file.base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, file.live)) {
      return Failure(shown + " was replaced by another program meanwhile; left as it is");
    }
  }
  const PlaceFailure failure =
      PlaceMember(to.release(), private_dir.get(), file.base, file.dir, /*replace=*/!file.gone);
  if (failure) {
    std::string after = failure.Renamed() ? "" : as_it_was;
    if (failure.step == PlaceStep::kRename) {
      after = failure.error == EEXIST ? " (it appeared meanwhile)" : "";
    }
    return Failure(
        PlaceFailureText(failure,
                         {.sync_file = giving,
                          .close_file = "cannot close " + file.member + " written beside " + shown,
                          .rename = "cannot put " + file.member + " in place as " + shown,
                          .sync_directory = "cannot write the directory of " + shown}) +
        after);
  }
  if (unlinkat(file.dir, private_name.c_str(), AT_REMOVEDIR) != 0) {
    // Left to the cleanup at the end, which tries again; the file is back.
    return Failure(shown + " is restored, but the work directory " + private_name +
                   " beside it cannot be removed: " + SystemError());
  }
  KeepFromNowOn(file.dir, private_name);
  stored_time = stored.st_mtime;
  return {};
}

}  // namespace

CommandEnd RestoreMembers(const Board& board, std::optional<ArchiveDate> date,
                          const std::vector<std::string>& names, bool force, bool dry_run) {
  for (const std::string& name : names) {
    if (!IsPlainMemberName(name))
      return Failure(name + " is not a member name (a DOS name, no path)", kUsageError);
  }
  std::vector<const BoardFile*> chosen;
  if (ArchiveError error = ChosenLiveFiles(board, names, chosen)) return error;
  OpenedArchive archive;
  if (ArchiveError error = OpenBackupOf(board, date, "nothing restored", archive)) return error;
  int scratch = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch)) return error;
  Unpacked unpacked;
  if (ArchiveError error = Unpack(board, archive, scratch, unpacked)) return error;
  // For NONE, the copies' time: the run's.
  const time_t archive_time = archive.fd >= 0 ? archive.info.st_mtime : time(nullptr);

  std::vector<Restoring> files;
  std::vector<std::string> refusals;
  for (const BoardFile* expected : chosen) {
    Restoring file;
    file.expected = expected;
    const MemberFound* member = FindMember(unpacked, expected->name);
    std::string why;
    if (member == nullptr) {
      why = "has no member " + expected->name + " in " + archive.shown + WhyUnread(unpacked);
    } else if (!member->intact) {
      why = "cannot be restored: " + expected->name + " is damaged in " + archive.shown + " (" +
            member->problem + ")";
    } else {
      file.member = member->name;
      file.recorded_mode = RecordedModeOf(archive, board, unpacked.members_dir, file.member);
      ArchiveError error;
      why = WhyNotRestorable(board, file, unpacked.members_dir, error);
      if (error) return error;
    }
    file.refused = why;
    if (why.empty() && !file.gone && !file.same && !force) {
      file.needs_force = true;
      why = StateOf(file, archive_time) + "; --force replaces it";
    }
    if (!why.empty()) refusals.push_back(Shown(file) + " " + why);
    files.push_back(file);
  }

  if (dry_run) {
    for (const Restoring& file : files) Say(DryRunLine(file, archive_time));
  }
  for (const std::string& refusal : refusals) Note(refusal);
  if (!refusals.empty() && !dry_run) {
    return Failure(std::string(refusals.size() == 1 ? "that file stands" : "those files stand") +
                   " in the way; nothing restored");
  }
  if (dry_run) {
    EndUnpacked(unpacked);
    return refusals.empty() ? 0 : kFoundProblem;
  }

  for (const Restoring& file : files) {
    if (file.same) {
      Say(file.member + ": the same as in the archive; " + file.expected->live_path +
          " left alone");
      continue;
    }
    const std::string state = StateOf(file, archive_time);
    time_t stored = 0;
    if (ArchiveError error = PutInPlace(file, unpacked.members_dir, stored)) return error;
    Say("restored " + file.member + " as " + file.expected->live_path + " (" +
        GivenOwnerAndMode(file) + ", stored time " + LocalTimeText(stored) + "; it was " + state +
        ")");
  }
  for (const Restoring& file : files) {
    if (file.live_fd >= 0) close(file.live_fd);
    if (file.dir >= 0) close(file.dir);
  }
  EndUnpacked(unpacked);
  close(scratch);
  return 0;
}
