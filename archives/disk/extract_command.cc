// extract: members into a directory, never over a file that is there unless
// asked, never through a link, never outside the directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "archives/common/board.h"
#include "archives/disk/disk_commands.h"
#include "archives/disk/open_backup.h"
#include "archives/disk/unpack.h"
#include "host/host_files.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"
#include "toolkit/tool.h"

namespace {

std::string& MadeTarget() {
  static std::string made;
  return made;
}

// The named directory, made when it is not there, or a new one in the
// current directory named after the date.  Someone who could write either
// could change the members before they are copied back: the default one
// must not be there before, and a named one must be the running user's,
// with no one else able to write it or a directory above it.
ArchiveError OpenTarget(const std::string& to, const std::string& default_name, std::string& shown,
                        int& fd) {
  shown = to.empty() ? default_name : to;
  if (mkdir(shown.c_str(), 0755) != 0) {
    if (errno != EEXIST)
      return Failure("cannot make the directory " + shown + ": " + SystemError());
    if (to.empty()) {
      return Failure("the directory " + shown +
                     " is there already; extract makes its own (--to DIR names one to use)");
    }
  } else {
    // An extract that fails takes away the empty directory it made, so
    // that the next one can make it again.
    MadeTarget() = shown;
    std::atexit([] {
      if (!MadeTarget().empty()) rmdir(MadeTarget().c_str());
    });
  }
  TrustedOpen opened = OpenWrittenOnlyBy(shown, geteuid(), O_RDONLY | O_DIRECTORY);
  if (!opened.untrusted.empty()) {
    return Failure("not extracted into " + shown + ": " + opened.untrusted);
  }
  if (!opened.fd) return Failure("cannot open the directory " + shown + ": " + SystemError());
  if (opened.info.st_uid != geteuid()) {
    return Failure("not extracted into " + shown + ": it belongs to uid " +
                   std::to_string(opened.info.st_uid) + ", not to the running user");
  }
  // Held to the end: the work directory made in it is removed from it.
  fd = opened.fd.release();
  return {};
}

// The stored names of the members asked for, each one intact.
ArchiveError ChosenMembers(const Board& board, const Unpacked& unpacked,
                           const std::vector<std::string>& names, const std::string& shown,
                           std::vector<std::string>& chosen) {
  std::vector<std::string> wanted = names;
  if (wanted.empty()) {
    for (const BoardFile& expected : board.files) wanted.push_back(expected.name);
  }
  for (const std::string& name : wanted) {
    const MemberFound* member = FindMember(unpacked, name);
    if (member == nullptr) {
      return Failure("no member " + name + " in " + shown + WhyUnread(unpacked) +
                     "; nothing extracted");
    }
    if (!member->intact) {
      return Failure(name + " is damaged in " + shown + " (" + member->problem +
                     "); nothing extracted");
    }
    bool twice = false;
    for (const std::string& earlier : chosen) twice = twice || earlier == member->name;
    if (!twice) chosen.push_back(member->name);
  }
  return {};
}

ArchiveError SyncDirectoryOf(const std::string& path) {
  const std::string parent = DirectoryOf(path);
  const UniqueFd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || fsync(fd.get()) != 0) {
    return Failure("cannot write " + parent + " to disk: " + SystemError());
  }
  return {};
}

}  // namespace

CommandEnd ExtractMembers(const Board& board, std::optional<ArchiveDate> date,
                          const std::vector<std::string>& names, const std::string& to,
                          bool force) {
  for (const std::string& name : names) {
    if (!IsPlainMemberName(name))
      return Failure(name + " is not a member name (a DOS name, no path)", kUsageError);
  }
  OpenedArchive archive;
  if (ArchiveError error = OpenBackupOf(board, date, "nothing extracted", archive)) return error;
  if (ArchiveError error =
          ExtractFrom(board, archive, names, to, date ? StampOf(*date) : "COPIES", force)) {
    return error;
  }
  return 0;
}

ArchiveError ExtractFrom(const Board& board, const OpenedArchive& archive,
                         const std::vector<std::string>& names, const std::string& to,
                         const std::string& default_to, bool force) {
  std::string target_shown;
  int target = -1;
  if (ArchiveError error = OpenTarget(to, default_to, target_shown, target)) return error;
  // Unpacked beside the files it becomes, so that each is linked or renamed
  // into place whole.
  Unpacked unpacked;
  if (ArchiveError error = Unpack(board, archive, target, unpacked)) return error;
  std::vector<std::string> chosen;
  if (ArchiveError error = ChosenMembers(board, unpacked, names, archive.shown, chosen)) {
    return error;
  }

  std::string existing;
  for (const std::string& name : chosen) {
    struct stat info;
    if (fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      existing += (existing.empty() ? "" : ", ") + name;
    }
  }
  if (!existing.empty() && !force) {
    return Failure(target_shown + " already holds " + existing +
                   "; nothing extracted (--force replaces what is there)");
  }
  // No member file is more readable than the archive it came from.
  const mode_t mode = archive.fd >= 0 ? (archive.info.st_mode & 0666) : 0600;
  for (const std::string& name : chosen) {
    UniqueFd member(OpenInDirectory(unpacked.members_dir, name, O_RDONLY));
    if (!member || fchmod(member.get(), mode) != 0) {
      return Failure("cannot finish " + name + ": " + SystemError());
    }
    const PlaceFailure failure =
        PlaceMember(member.release(), unpacked.members_dir, name, target, force);
    if (failure) {
      const bool appeared = failure.step == PlaceStep::kRename && failure.error == EEXIST;
      return Failure(PlaceFailureText(
                         failure, {.sync_file = "cannot finish " + name,
                                   .close_file = "cannot close the unpacked " + name,
                                   .rename = "cannot write " + name + " into " + target_shown,
                                   .sync_directory = "cannot write " + target_shown + " to disk"}) +
                     (appeared ? " (it appeared meanwhile; --force replaces it)" : ""));
    }
  }
  const std::string work_name = unpacked.work_name;
  EndUnpacked(unpacked);
  struct stat left;
  const bool work_left = fstatat(target, work_name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0;
  // Each member's name is on the disk already; the work directory's
  // removal is made to last too.
  if (fsync(target) != 0) {
    return Failure("cannot write " + target_shown + " to disk: " + SystemError());
  }
  // A directory made here is found after a power cut only once the
  // directory it is in has reached the disk too.
  if (!MadeTarget().empty()) {
    if (ArchiveError error = SyncDirectoryOf(target_shown)) return error;
  }
  close(target);
  MadeTarget().clear();
  for (const std::string& name : chosen) Say("extracted " + name + " into " + target_shown);
  if (work_left) {
    return Failure("cannot remove the work directory " + work_name + " from " + target_shown +
                   "; remove it by hand");
  }
  return {};
}
