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

int VerifyArchive(const Board& board, std::optional<ArchiveDate> date, bool quiet) {
  const OpenedArchive archive = OpenBackupOf(board, date, "not verified");
  const int scratch = OpenScratchDirectory();
  Unpacked unpacked = Unpack(board, archive, scratch);

  std::vector<Row> rows;
  std::vector<std::string> problems;
  int missing = 0, damaged = 0;
  for (const BoardFile& expected : board.files) {
    const MemberFound* found = FindMember(unpacked, expected.name);
    Row row{expected.name, "intact", "-", expected.live_shown};
    if (found == nullptr) {
      row.in_archive = "MISSING";
      ++missing;
      problems.push_back(expected.name + " is missing");
    } else if (!found->intact) {
      row.in_archive = "DAMAGED";
      ++damaged;
      problems.push_back(expected.name + " is damaged: " + found->problem);
    } else {
      row.live = AgainstLiveFile(unpacked.members_dir, found->name, expected.live_path);
    }
    rows.push_back(row);
  }
  for (const MemberFound& member : unpacked.members) {
    bool expected = false;
    for (const BoardFile& wanted : board.files)
      expected = expected || SameDosName(wanted.name, member.name);
    if (!expected)
      rows.push_back({member.name, member.intact ? "not expected" : "DAMAGED", "-", ""});
    if (!expected && !member.intact)
      problems.push_back(member.name + " is damaged: " + member.problem);
  }
  EndUnpacked(unpacked);
  close(scratch);

  const bool complete = unpacked.whole && missing == 0 && damaged == 0;
  if (!quiet) {
    PrintTable(archive, rows);
    std::string verdict;
    if (complete) {
      verdict = "Whole and complete: every member read back with its CRC right, all ten there.";
    } else {
      verdict = "NOT whole and complete: ";
      if (!unpacked.whole) verdict += "its test failed; ";
      verdict +=
          std::to_string(missing) + " of the ten missing, " + std::to_string(damaged) + " damaged.";
    }
    std::printf("\n%s\n", verdict.c_str());
    std::fflush(stdout);
  }
  if (complete) return 0;
  // The members' problems say why the test failed, when it was one of them;
  // an archive that cannot be read at all has only missing members.
  if (!unpacked.whole && damaged == 0)
    problems.insert(problems.begin(), "its test failed: " + unpacked.why_not);
  for (const std::string& problem : problems) {
    Note(archive.shown + ": " + problem);
  }
  return kFoundProblem;
}
