// What another user can do to the files a root run copies: a link where a
// source should be, a setgid backup directory of their group, and names
// that look like an item's to DOS.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kSecret[] = "root's own secret\r\n";

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class SourceAttackTest : public testing::TestWithParam<std::string> {
 protected:
  // A root board whose MAIN the attacker can write, and a root-only file.
  void SetUp() override {
    if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
    board_ = std::make_unique<Board>(GetParam());
    ASSERT_EQ(chmod(board_->dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((board_->dir / "MAIN").c_str(), 0777), 0);
    secret_ = board_->dir.Write("SECRET", kSecret);
    ASSERT_EQ(chmod(secret_.c_str(), 0640), 0);
  }

  ProgramResult RunBoard() { return RunProgram(board_->Run({}, RealTools(*board_))); }

  std::unique_ptr<Board> board_;
  std::string secret_;
};

// The attacker replaces a source with a link to root's file: the item
// fails with its reason, and the file reaches neither BACKUP nor an archive.
TEST_P(SourceAttackTest, AnotherUsersLinkForASourceIsNotFollowed) {
  const std::string users = board_->dir / "MAIN/USERS";
  ASSERT_TRUE(AsAttacker([&] {
    if (unlink(users.c_str()) != 0 || symlink(secret_.c_str(), users.c_str()) != 0) _exit(1);
  }));
  const ProgramResult result = RunBoard();
  EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
  EXPECT_NE(result.errors.find("belongs to uid " + std::to_string(AttackerUid())),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("MAIN\\USERS"), std::string::npos) << result.errors;
  for (const auto& entry : fs::recursive_directory_iterator(board_->dir / "BACKUP")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadFile(entry.path()).find(kSecret), std::string::npos) << entry.path();
    }
  }
  if (GetParam() == "ZIP") {
    const std::string archive = DaysArchive(*board_, kArchiveFormats[0]);
    EXPECT_FALSE(ArchiveEntries(kArchiveFormats[0], archive).contains("USERS"));
  }
}

// A link of root's own still counts: the operator may have made it.
TEST_P(SourceAttackTest, ALinkOfRootsIsFollowed) {
  const std::string users = board_->dir / "MAIN/USERS";
  const std::string real = board_->dir.Write("ELSEWHERE/USERS", "the users, kept elsewhere\r\n");
  ASSERT_EQ(unlink(users.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), users.c_str()), 0);
  const ProgramResult result = RunBoard();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
}

// Sources only root can read, a backup directory that is setgid to the
// attacker's group: no copy, loose or archived, lets that group read it.
TEST_P(SourceAttackTest, ASetgidBackupDirectoryGetsNoGroupRights) {
  const std::string backup = board_->dir / "BACKUP";
  ASSERT_EQ(chown(backup.c_str(), 0, AttackerGid()), 0);
  ASSERT_EQ(chmod(backup.c_str(), 02775), 0);
  for (const auto& entry : fs::directory_iterator(board_->dir / "MAIN")) {
    ASSERT_EQ(chown(entry.path().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0640), 0);
  }
  const ProgramResult result = RunBoard();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(backup)) {
    const struct stat info = StatOf(entry.path());
    if (!S_ISREG(info.st_mode)) continue;
    ++seen;
    EXPECT_TRUE(info.st_gid != AttackerGid() || (info.st_mode & 0044) == 0)
        << entry.path() << " mode " << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(info.st_mode & 0007, 0u) << entry.path();
  }
  EXPECT_GT(seen, 0u);
}

const ArchiveFormat* FormatOf(const std::string& archiver) {
  for (const ArchiveFormat& format : kArchiveFormats) {
    if (archiver == format.archiver) return &format;
  }
  return nullptr;
}

// Names that DOS takes for an item's copy, planted empty in BACKUP: the
// items they would capture fail, naming them, and none reaches the archive.
TEST_P(SourceAttackTest, LookAlikeNamesInTheBackupDirectoryCaptureNoItem) {
  const std::string backup = board_->dir / "BACKUP";
  ASSERT_EQ(chmod(backup.c_str(), 0777), 0);
  const std::vector<std::string> planted = {"USERS.", "USERS.INFX", "DLPATH.LSTX"};
  ASSERT_TRUE(AsAttacker([&] {
    for (const std::string& name : planted) {
      FILE* file = fopen((backup + "/" + name).c_str(), "w");
      if (file == nullptr) _exit(1);
      fclose(file);
    }
  }));
  const ProgramResult result = RunBoard();
  EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
  for (const std::string& name : planted) {
    EXPECT_NE(result.errors.find("is also the DOS name of " + name), std::string::npos)
        << result.errors;
  }
  const ArchiveFormat* format = FormatOf(GetParam());
  if (format == nullptr) return;
  const std::map<std::string, std::string> entries =
      ArchiveEntries(*format, DaysArchive(*board_, *format));
  for (const char* captured :
       {"USERS", "USERS.INF", "DLPATH.LST", "USERS.", "USERS.INFX", "DLPATH.LSTX"}) {
    EXPECT_FALSE(entries.contains(captured)) << captured;
  }
  EXPECT_EQ(entries.size(), 7u);
  for (const auto& [name, bytes] : entries) {
    EXPECT_EQ(bytes, "data of " +
                         std::string(name == "USERS.IBK"    ? "USERS.ibk"
                                     : name == "CNAMES.IDX" ? "CNAMES.idx"
                                     : name == "CNAMES.ADD" ? "CNAMES.add"
                                                            : name) +
                         "\r\n")
        << name;
  }
}

// Two live files for one DOS name (an extract followed by a cp makes them):
// the item fails naming both, and verify never calls either "same".
TEST_P(SourceAttackTest, TwoLiveFilesForOneDosNameAreNeitherArchivedNorVerified) {
  const ProgramResult first = RunBoard();
  ASSERT_EQ(first.exit_status, 0) << first.errors;
  board_->dir.Write("MAIN/USERS.INF", "stale users.inf\r\n");
  const ProgramResult result = RunBoard();
  EXPECT_EQ(result.exit_status, 1) << result.output << result.errors;
  EXPECT_NE(result.errors.find("names more than one file: USERS.INF and USERS.inf"),
            std::string::npos)
      << result.errors;
  const ProgramResult verify = RunProgram({.program = ProgramPath("vaultix-archive"),
                                           .args = {"verify"},
                                           .directory = board_->dir.path(),
                                           .env = {"DOSDRIVES=C=" + board_->dir.path()}});
  EXPECT_EQ(verify.exit_status, 1) << verify.output << verify.errors;
  EXPECT_NE(verify.errors.find("USERS.INF and USERS.inf"), std::string::npos) << verify.errors;
  for (size_t at = verify.output.find("USERS.INF "); at != std::string::npos;
       at = verify.output.find("USERS.INF ", at + 1)) {
    const std::string row = verify.output.substr(at, verify.output.find('\n', at) - at);
    EXPECT_EQ(row.find("same"), std::string::npos) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Archivers, SourceAttackTest, testing::Values("ZIP", "ARJ", "PAK", "NONE"));

}  // namespace

// The day's archive holds one DOS name three times, all stale: verify names
// them, and the run's add leaves one USERS, the live one.
TEST(DuplicateEntryTest, TheRunReplacesEveryEntryOfTheNameAndVerifyNamesThem) {
  Board board("ZIP");
  const std::string stale = board.dir.MakeDir("STALE");
  std::vector<std::string> args = {"-ex", board.dir / ("BACKUP/" + TodaysDateStamp())};
  for (const char* name : {"USERS", "USERQ", "USERR"}) {
    args.push_back(board.dir.Write(std::string("STALE/") + name, "stale\r\n"));
  }
  ASSERT_EQ(
      RunProgram({.program = ProgramPath("pkzip"), .args = args, .directory = stale}).exit_status,
      0);
  // Our pkzip writes no name twice; the bytes can.
  const std::string archive = DaysArchive(board, kArchiveFormats[0]);
  std::string bytes = ReadFile(archive);
  for (const auto& [from, to] : {std::pair{"USERQ", "users"}, std::pair{"USERR", "USERS"}}) {
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
      bytes.replace(at, 5, to);
  }
  WriteFile(archive, bytes);
  const ProgramRun verify{.program = ProgramPath("vaultix-archive"),
                          .args = {"verify"},
                          .directory = board.dir.path(),
                          .env = {"DOSDRIVES=C=" + board.dir.path()}};
  const ProgramResult before = RunProgram(verify);
  EXPECT_EQ(before.exit_status, 1) << before.output;
  EXPECT_NE(before.errors.find("USERS is stored 3 times: USERS, users and USERS"),
            std::string::npos)
      << before.errors;

  const ProgramResult result = RunProgram(board.Run({}, RealTools(board)));
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  const ProgramResult after = RunProgram(verify);
  EXPECT_EQ(after.exit_status, 0) << after.output << after.errors;
  const size_t row = after.output.find("  USERS  ");
  ASSERT_NE(row, std::string::npos) << after.output;
  EXPECT_NE(after.output.substr(row, 60).find("same"), std::string::npos) << after.output;
}

// Names with terminal commands in them, in BACKUP, and a record planted in
// the event log: every program that prints them shows the bytes escaped,
// never the command itself.
TEST(ControlBytesInNamesTest, NoProgramPrintsThemRaw) {
  for (const char* archiver : {"ZIP", "NONE"}) {
    SCOPED_TRACE(archiver);
    Board board(archiver);
    board.dir.Write(
        "BACKUP/USERS.INF\x9b"
        "1m",
        "planted");
    board.dir.MakeDir(
        "BACKUP/DLPATH.LST\xc2\x9b"
        "2J");
    const ProgramResult run = RunProgram(board.Run({}, RealTools(board)));
    EXPECT_EQ(run.exit_status, 1) << run.errors;
    const ProgramRun verify{.program = ProgramPath("vaultix-archive"),
                            .args = {"verify"},
                            .directory = board.dir.path(),
                            .env = {"DOSDRIVES=C=" + board.dir.path()}};
    const ProgramResult verified = RunProgram(verify);
    ProgramRun list = verify;
    list.args = {"list"};
    const ProgramResult listed = RunProgram(list);
    board.dir.Write("EVENTLOG.TXT",
                    "Vaultix utility used in event on \x9b"
                    "2J\x1b[1m at 03:00\r\n");
    ProgramRun status = verify;
    status.args = {"status"};
    const ProgramResult stated = RunProgram(status);
    for (const auto& [what, text] :
         {std::pair{"the run's reasons", run.errors}, std::pair{"verify's output", verified.output},
          std::pair{"verify's reasons", verified.errors}, std::pair{"list's output", listed.output},
          std::pair{"list's reasons", listed.errors}, std::pair{"status's line", stated.output}}) {
      EXPECT_EQ(text.find('\x9b'), std::string::npos) << what << ": " << text;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ": " << text;
    }
    EXPECT_NE(run.errors.find("USERS.INF\\x9b1m"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("DLPATH.LST\\xc2\\x9b2J"), std::string::npos) << run.errors;
    EXPECT_NE(stated.output.find("record \\x9b2J\\x1b[1m at 03:00"), std::string::npos)
        << stated.output;
  }
}
