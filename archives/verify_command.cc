// verify: the archive's own test, the ten members, and each member against
// the board's live file.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/open_backup.h"
#include "archives/output.h"
#include "archives/unpack.h"
#include "platform/common/tool.h"
#include "system/dos_path.h"
#include "system/host_files.h"

namespace {

constexpr size_t kBuffer = 1 << 16;

// Fills the buffer unless the file ends first; -1 on a read error.
ssize_t ReadFull(int fd, char* buffer) {
  size_t done = 0;
  while (done < kBuffer) {
    const ssize_t got = read(fd, buffer + done, kBuffer - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// "same", "changed since", "live file missing" or why it cannot be compared.
std::string AgainstLiveFile(int members_dir, const std::string& name, const std::string& live) {
  if (live.empty()) return "live file missing";
  const int live_fd = OpenNoFollow(live, O_RDONLY);
  if (live_fd < 0) {
    if (errno == ENOENT) return "live file missing";
    return errno == ELOOP ? "live file is a link"
                          : std::string("live file unreadable: ") + strerror(errno);
  }
  struct stat info;
  if (fstat(live_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(live_fd);
    return "live file is no regular file";
  }
  BlockFromNowOn(live_fd);
  const int member_fd = OpenInDirectory(members_dir, name, O_RDONLY);
  if (member_fd < 0) Fail("cannot read the unpacked " + name + ": " + SystemError());
  std::unique_ptr<char[]> live_bytes(new char[kBuffer]), member_bytes(new char[kBuffer]);
  std::string verdict = "same";
  for (;;) {
    const ssize_t live_got = ReadFull(live_fd, live_bytes.get());
    const ssize_t member_got = ReadFull(member_fd, member_bytes.get());
    if (live_got < 0) {
      verdict = std::string("live file unreadable: ") + strerror(errno);
      break;
    }
    if (member_got < 0) Fail("cannot read the unpacked " + name + ": " + SystemError());
    if (live_got != member_got ||
        std::memcmp(live_bytes.get(), member_bytes.get(), static_cast<size_t>(live_got)) != 0) {
      verdict = "changed since";
      break;
    }
    if (live_got == 0) break;
  }
  close(live_fd);
  close(member_fd);
  return verdict;
}

struct Row {
  std::string member, in_archive, live, live_shown;
};

void PrintTable(const OpenedArchive& archive, const std::vector<Row>& rows) {
  std::string text = archive.shown;
  if (archive.fd >= 0) text += ", " + std::to_string(archive.info.st_size) + " bytes";
  text += "\n\n  " + LeftIn("member", 14) + LeftIn("in the archive", 17) +
          LeftIn("against the live file", 23) + "live file\n";
  for (const Row& row : rows) {
    text += "  " + LeftIn(row.member, 14) + LeftIn(row.in_archive, 17) + LeftIn(row.live, 23) +
            row.live_shown + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace

namespace {

struct Checked {
  std::vector<Row> rows;
  std::vector<std::string> problems;
  bool whole = false, complete = false;
  int missing = 0, damaged = 0, ambiguous = 0;
};

// Each intact member is compared with the board's live file when asked.
Checked Check(const OpenedArchive& archive, bool against_live) {
  const BoardValues& board = TheBoard();
  const int scratch = OpenScratchDirectory();
  Unpacked unpacked = Unpack(archive, scratch);

  Checked checked;
  for (const ExpectedMember& expected : board.members) {
    const MemberFound* found = FindMember(unpacked, expected.name);
    Row row{expected.name, "intact", "-", expected.live_shown};
    if (found == nullptr) {
      row.in_archive = "MISSING";
      ++checked.missing;
      checked.problems.push_back(expected.name + " is missing");
    } else if (!found->intact) {
      row.in_archive = "DAMAGED";
      ++checked.damaged;
      checked.problems.push_back(expected.name + " is damaged: " + found->problem);
    } else if (!against_live) {
      // The archive alone is judged.
    } else if (!expected.live_ambiguity.empty()) {
      // Which file would be restored is not one file: never "same".
      row.live = "MORE THAN ONE";
      ++checked.ambiguous;
      checked.problems.push_back(expected.name + ": the live file " + expected.live_shown +
                                 " is not one file: " + expected.live_ambiguity);
    } else {
      row.live = AgainstLiveFile(unpacked.members_dir, found->name, expected.live_path);
    }
    checked.rows.push_back(row);
  }
  for (const MemberFound& member : unpacked.members) {
    bool expected = false;
    for (const ExpectedMember& wanted : board.members)
      expected = expected || SameDosName(wanted.name, member.name);
    if (!expected)
      checked.rows.push_back({member.name, member.intact ? "not expected" : "DAMAGED", "-", ""});
    if (!expected && !member.intact)
      checked.problems.push_back(member.name + " is damaged: " + member.problem);
  }
  EndUnpacked(unpacked);
  close(scratch);
  checked.whole = unpacked.whole;
  checked.complete =
      unpacked.whole && checked.missing == 0 && checked.damaged == 0 && checked.ambiguous == 0;
  // The members' problems say why the test failed, when it was one of them.
  if (!unpacked.whole && checked.problems.empty())
    checked.problems.insert(checked.problems.begin(), "its test failed: " + unpacked.why_not);
  return checked;
}

}  // namespace

std::vector<std::string> ProblemsOf(const OpenedArchive& archive) {
  return Check(archive, false).problems;
}

int VerifyArchive(std::optional<ArchiveDate> date, bool quiet) {
  const OpenedArchive archive = OpenBackupOf(date, "not verified");
  const Checked checked = Check(archive, true);
  if (!quiet) {
    PrintTable(archive, checked.rows);
    std::string verdict;
    if (checked.complete) {
      verdict = "Whole and complete: every member read back with its CRC right, all ten there.";
    } else {
      verdict = "NOT whole and complete: ";
      if (!checked.whole) verdict += "its test failed; ";
      verdict += std::to_string(checked.missing) + " of the ten missing, " +
                 std::to_string(checked.damaged) + " damaged";
      if (checked.ambiguous > 0)
        verdict += ", " + std::to_string(checked.ambiguous) + " not one live file";
      verdict += ".";
    }
    std::printf("\n%s\n", verdict.c_str());
    std::fflush(stdout);
  }
  if (checked.complete) return 0;
  for (const std::string& problem : checked.problems) {
    Note(archive.shown + ": " + problem);
  }
  return kFoundProblem;
}
