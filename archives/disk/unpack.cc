#include "archives/disk/unpack.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "archives/common/board.h"
#include "host/dos_path.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/own_temporaries.h"
#include "host/path_rules.h"
#include "host/shown_text.h"
#include "host/unique_fd.h"
#include "toolkit/copy_bytes.h"
#include "toolkit/temporaries.h"

namespace {

constexpr const char kWorkPrefix[] = ".vaultix-archive-";
constexpr const char kMembers[] = "members";

// NONE keeps the ten copies in the backup directory under their names.
ArchiveError UnpackCopies(const Board& board, int into, Unpacked& result) {
  result.whole = true;
  for (const BoardFile& expected : board.files) {
    const std::vector<std::string> copies = HostNamesOf(board.backup_path, expected.name);
    if (copies.empty()) continue;
    const std::string& found = copies[0];
    MemberFound member{found, false, ""};
    // A copy carries its DOS name itself, or its line's spelling of it; a
    // look-alike is no copy of ours.
    if (copies.size() > 1 || (found != expected.name && found != expected.copy_spelled)) {
      member.problem = (copies.size() > 1 ? "more than one copy: " : "only a look-alike: ") +
                       ListedNames(copies);
      result.whole = false;
      result.members.push_back(member);
      continue;
    }
    const UniqueFd copy(OpenInDirectory(board.backup_fd, found, O_RDONLY));
    struct stat info;
    if (!copy || fstat(copy.get(), &info) != 0) {
      member.problem = errno == ELOOP ? "is a link" : "cannot be read: " + SystemError();
    } else {
      member.problem = WhyNotOwnRegularFile(info);
    }
    if (member.problem.empty()) {
      BlockFromNowOn(copy.get());
      UniqueFd to(OpenInDirectory(into, found, O_WRONLY | O_CREAT | O_EXCL, 0600));
      if (!to) return Failure("cannot unpack " + found + ": " + SystemError());
      const ToolError uncopied =
          CopyAllBytes(copy.get(), to.get(), JoinedPath(board.backup_path, found), found);
      if (uncopied) return FailureOf(uncopied);
      const struct timespec times[2] = {info.st_atim, info.st_mtim};
      if (futimens(to.get(), times) != 0)
        return Failure("cannot set the time of " + found + ": " + SystemError());
      if (to.Close() != 0) return Failure("cannot unpack " + found + ": " + SystemError());
      member.intact = true;
    }
    if (!member.intact) result.whole = false;
    result.members.push_back(member);
  }
  return {};
}

// The key under which DOS sees a name's last part, capitals and eight plus
// three; the name in capitals when DOS has no name for it.
std::string DosKeyOf(std::string_view last_part) {
  const std::string dos_name = DosNameOf(last_part);
  return dos_name.empty() ? DosCapitals(last_part) : dos_name;
}

// An unpacker drops a member's path and writes it over the member of its
// last part, or takes one of a DOS name stored twice: which bytes it keeps
// is its choice, so neither member is one, and the archive is damaged.
void RefuseMembersOfOneName(Unpacked& result) {
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < result.members.size(); ++i)
    by_name[DosKeyOf(LastPartOf(result.members[i].name))].push_back(i);
  std::string why;
  for (const auto& [key, indexes] : by_name) {
    for (const size_t i : indexes) {
      MemberFound& member = result.members[i];
      std::vector<std::string> others;
      for (const size_t j : indexes) {
        if (j != i) others.push_back(ShownText(result.members[j].name));
      }
      std::string problem;
      if (LastPartOf(member.name).size() != member.name.size()) {
        problem = "its name holds a path";
      } else if (!others.empty()) {
        problem = "another member unpacks under its name: " + ListedNames(others);
      }
      if (problem.empty()) continue;
      // Never placed, and the work directory goes as a whole.
      if (member.intact) (void)unlinkat(result.members_dir, member.name.c_str(), 0);
      member.intact = false;
      member.problem = problem;
      if (why.empty()) why = ShownText(member.name) + ": " + problem;
    }
  }
  if (why.empty()) return;
  result.whole = false;
  result.why_not = why;
}

}  // namespace

ArchiveError Unpack(const Board& board, const OpenedArchive& archive, int parent,
                    Unpacked& result) {
  result = {};
  result.parent = parent;
  // What a killed verify or extract left here goes once it is a day old.
  RemoveStaleTemporaries(parent, kWorkPrefix);
  result.work = MakeTemporaryDirectory(parent, kWorkPrefix, result.work_name);
  if (result.work < 0) return Failure("cannot make a private work directory: " + SystemError());
  if (mkdirat(result.work, kMembers, 0700) != 0)
    return Failure("cannot make a work directory: " + SystemError());
  result.members_dir = OpenInDirectory(result.work, kMembers, O_RDONLY | O_DIRECTORY);
  if (result.members_dir < 0 || fchmod(result.members_dir, 0700) != 0) {
    return Failure("cannot open a work directory: " + SystemError());
  }
  ArchiveError error;
  switch (archive.fd < 0 ? Archiver::kNone : archive.format) {
    case Archiver::kZip:
      error = UnpackZip(archive, result.members_dir, result);
      break;
    case Archiver::kArj:
    case Archiver::kPak:
      error = UnpackWithTool(archive, result.work, result);
      break;
    case Archiver::kNone:
    case Archiver::kUnknown:  // refused when the board was read
      error = UnpackCopies(board, result.members_dir, result);
      break;
  }
  if (!error) RefuseMembersOfOneName(result);
  return error;
}

void EndUnpacked(Unpacked& unpacked) {
  for (int* fd : {&unpacked.members_dir, &unpacked.work}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (unpacked.work_name.empty()) return;
  RemoveOwnTemporary(unpacked.parent, unpacked.work_name.c_str(), kWorkPrefix);
  KeepFromNowOn(unpacked.parent, unpacked.work_name);
  unpacked.work_name.clear();
}

const MemberFound* FindMember(const Unpacked& unpacked, const std::string& name) {
  const MemberFound* damaged = nullptr;
  for (const MemberFound& member : unpacked.members) {
    if (!SameDosName(member.name, name)) continue;
    if (member.intact) return &member;
    damaged = &member;
  }
  return damaged;
}

std::string WhyUnread(const Unpacked& unpacked) {
  if (unpacked.whole || unpacked.why_not.empty()) return "";
  return " (" + unpacked.why_not + ")";
}

PlaceFailure PlaceMember(int file, int from, const std::string& name, int target, bool replace) {
  return PlaceFile(file, from, name, target, name,
                   replace ? Replacing::kReplace : Replacing::kNoReplace);
}

bool IsPlainMemberName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  return SameDosName(DosNameOf(name), name);
}
