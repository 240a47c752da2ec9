// extract: members into a directory, never over a file that is there unless
// asked, never through a link, never outside the directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/open_backup.h"
#include "archives/unpack.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

// The named directory (the operator's, links on the way followed), or one
// in the current directory named after the date; made when it is not there.
int OpenTarget(const std::string& to, const std::string& default_name, std::string& shown) {
  shown = to.empty() ? default_name : to;
  if (mkdir(shown.c_str(), 0777) != 0 && errno != EEXIST) {
    Fail("cannot make the directory " + shown + ": " + SystemError());
  }
  const int fd = to.empty() ? OpenInDirectory(AT_FDCWD, default_name, O_RDONLY | O_DIRECTORY)
                            : OpenDirectory(to);
  if (fd < 0) Fail("cannot open the directory " + shown + ": " + SystemError());
  return fd;
}

// The stored names of the members asked for, each one intact.
std::vector<std::string> ChosenMembers(const Board& board, const Unpacked& unpacked,
                                       const std::vector<std::string>& names,
                                       const std::string& shown) {
  std::vector<std::string> wanted = names;
  if (wanted.empty()) {
    for (const BoardFile& expected : board.files) wanted.push_back(expected.name);
  }
  std::vector<std::string> chosen;
  for (const std::string& name : wanted) {
    const MemberFound* member = FindMember(unpacked, name);
    if (member == nullptr) Fail("no member " + name + " in " + shown + "; nothing extracted");
    if (!member->intact) {
      Fail(name + " is damaged in " + shown + " (" + member->problem + "); nothing extracted");
    }
    bool twice = false;
    for (const std::string& earlier : chosen) twice = twice || earlier == member->name;
    if (!twice) chosen.push_back(member->name);
  }
  return chosen;
}

// Moves the unpacked member into place whole.  Without force it fails on
// any name that is there, a link or not; with force it replaces the name
// itself and never follows it.
bool PlaceMember(int from, const std::string& name, int target, bool force) {
  if (force) return renameat(from, name.c_str(), target, name.c_str()) == 0;
  if (renameat2(from, name.c_str(), target, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without that flag: a link fails on a name that is there too.
  if (errno != EINVAL && errno != ENOSYS) return false;
  return linkat(from, name.c_str(), target, name.c_str(), 0) == 0;
}

}  // namespace

int ExtractMembers(const Board& board, std::optional<ArchiveDate> date,
                   const std::vector<std::string>& names, const std::string& to, bool force) {
  for (const std::string& name : names) {
    if (!IsPlainMemberName(name))
      Fail(name + " is not a member name (a DOS name, no path)", kUsageError);
  }
  const OpenedArchive archive = OpenBackupOf(board, date, "nothing extracted");
  std::string target_shown;
  const int target = OpenTarget(to, date ? StampOf(*date) : "COPIES", target_shown);
  // Unpacked beside the files it becomes, so that each is linked or renamed
  // into place whole.
  Unpacked unpacked = Unpack(board, archive, target);
  const std::vector<std::string> chosen = ChosenMembers(board, unpacked, names, archive.shown);

  std::string existing;
  for (const std::string& name : chosen) {
    struct stat info;
    if (fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      existing += (existing.empty() ? "" : ", ") + name;
    }
  }
  if (!existing.empty() && !force) {
    Fail(target_shown + " already holds " + existing +
         "; nothing extracted (--force replaces what is there)");
  }
  // No member file is more readable than the archive it came from.
  const mode_t mode = archive.fd >= 0 ? (archive.info.st_mode & 0666) : 0600;
  for (const std::string& name : chosen) {
    const int member = OpenInDirectory(unpacked.members_dir, name, O_RDONLY);
    if (member < 0 || fchmod(member, mode) != 0 || fsync(member) != 0) {
      Fail("cannot finish " + name + ": " + SystemError());
    }
    close(member);
    if (!PlaceMember(unpacked.members_dir, name, target, force)) {
      const bool appeared = errno == EEXIST;
      Fail("cannot write " + name + " into " + target_shown + ": " + SystemError() +
           (appeared ? " (it appeared meanwhile; --force replaces it)" : ""));
    }
    Say("extracted " + name + " into " + target_shown);
  }
  if (fsync(target) != 0) Fail("cannot write " + target_shown + " to disk: " + SystemError());
  EndUnpacked(unpacked);
  close(target);
  return 0;
}
