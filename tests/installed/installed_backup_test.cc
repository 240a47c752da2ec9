// Backups as a user gets them: the programs as `cmake --install` lays them
// out, no COMSPEC, the real archivers' own tools to check the result, and
// the sample board that the repository ships.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Spelled as the files are in MAIN, mixed case included. The archives and the copies hold
// upper-case names, so a test reads MAIN/CNAMES.idx but looks for CNAMES.IDX in the result.
const std::vector<std::string> kBackedUp = {"USERS",      "USERS.inf",  "USERS.ibk",  "CNAMES",
                                            "CNAMES.idx", "CNAMES.@@@", "CNAMES.add", "DLPATH.LST",
                                            "MAIN.PTH",   "DIR.LST"};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ProgramResult Invoke(const std::string& program, const std::vector<std::string>& args,
                     const std::string& directory = "") {
  return RunProgram({.program = program, .args = args, .directory = directory});
}

class InstalledBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on without a finished
    // board.
    const ProgramResult made =
        Invoke("/bin/sh", {VAULTIX_SOURCE_DIR "/examples/make-board.sh", board.path(), "40", "12"});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
  }

  // Call it at most once in a test, before Backup(). It looks for the ZIP line, and once that is
  // gone find() returns npos and replace() throws.
  void UseArchiver(const std::string& archiver) {
    std::string config = board.Read("vaultix.cfg");
    // The CR LF on both sides ties the match to a whole line, so a path with ZIP in it is left
    // alone. The count 7 is 2 + 3 + 2: both line ends and the name.
    config.replace(config.find("\r\nZIP\r\n"), 7, "\r\n" + archiver + "\r\n");
    board.Write("vaultix.cfg", config);
  }

  // The status goes back unchecked because some tests expect 1. The board is the current
  // directory, which is how the program comes to this test's vaultix.cfg.
  ProgramResult Backup() { return Invoke(VAULTIX_INSTALLED "/bin/vaultix", {}, board.path()); }
  // The installed companion, through its link on PATH, finds the archive whole.
  void ExpectVerified() {
    const ProgramResult verify =
        Invoke(VAULTIX_INSTALLED "/bin/vaultix-archive", {"verify", "--quiet"}, board.path());
    EXPECT_EQ(verify.exit_status, 0) << verify.errors;
    EXPECT_EQ(verify.output + verify.errors, "");
  }

  // Directory iteration has no fixed order, hence the sort before a caller compares the list. A
  // missing BACKUP directory throws.
  std::vector<std::string> BackupDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(board / "BACKUP"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Original(const std::string& name) const { return board.Read("MAIN/" + name); }

  // Each test gets a fixture of its own, so an edited configuration or a removed source file does
  // not reach the next test.
  TempDir board;
};

// No UseArchiver() call: ZIP is what the board's configuration names to begin with.
TEST_F(InstalledBackup, ZipArchiveHoldsTheTenFilesByteForByte) {
  const ProgramResult run = Backup();
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const std::string archive = board / ("BACKUP/" + TodaysDateStamp() + ".ZIP");
  EXPECT_EQ(BackupDir(), std::vector<std::string>{TodaysDateStamp() + ".ZIP"}) << "no loose copy";
  EXPECT_EQ(Invoke("/usr/bin/unzip", {"-tq", archive}).exit_status, 0);
  ExpectVerified();
  // With -p unzip writes only the member's bytes to standard output, so the captured text can be
  // compared with the source directly.
  for (const std::string& name : kBackedUp)
    EXPECT_EQ(Invoke("/usr/bin/unzip", {"-p", archive, Upper(name)}).output, Original(name))
        << name;
}

TEST_F(InstalledBackup, ArjArchivePassesArjsOwnTestAndHoldsTheFiles) {
  UseArchiver("ARJ");
  ASSERT_EQ(Backup().exit_status, 0);
  const std::string archive = board / ("BACKUP/" + TodaysDateStamp() + ".ARJ");
  EXPECT_EQ(BackupDir(), std::vector<std::string>{TodaysDateStamp() + ".ARJ"});
  EXPECT_EQ(Invoke("/usr/bin/arj", {"t", archive, "-y"}).exit_status, 0);
  ExpectVerified();
  const TempDir out;
  // The e command extracts into the current directory, hence the separate empty one. It is an
  // ASSERT because the reads below need the extracted files.
  ASSERT_EQ(Invoke("/usr/bin/arj", {"e", archive, "-y"}, out.path()).exit_status, 0);
  for (const std::string& name : kBackedUp)
    EXPECT_EQ(out.Read(Upper(name)), Original(name)) << name;
}

TEST_F(InstalledBackup, PakArchivePassesNomarchsTestAndHoldsTheFiles) {
  UseArchiver("PAK");
  ASSERT_EQ(Backup().exit_status, 0);
  const std::string archive = board / ("BACKUP/" + TodaysDateStamp() + ".PAK");
  EXPECT_EQ(BackupDir(), std::vector<std::string>{TodaysDateStamp() + ".PAK"});
  EXPECT_EQ(Invoke("/usr/bin/nomarch", {"-t", archive}).exit_status, 0);
  ExpectVerified();
  const TempDir out;
  ASSERT_EQ(Invoke("/usr/bin/nomarch", {archive}, out.path()).exit_status, 0);
  // nomarch writes the stored names in lower case.
  for (const std::string& name : kBackedUp) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(out.Read(lower), Original(name)) << name;
  }
}

TEST_F(InstalledBackup, NoneLeavesTenCopiesByteForByte) {
  UseArchiver("NONE");
  ASSERT_EQ(Backup().exit_status, 0);
  // Exactly ten names here, and each of the ten expected copies read below, together rule out a
  // stray file.
  ASSERT_EQ(BackupDir().size(), 10u);
  for (const std::string& name : kBackedUp)
    EXPECT_EQ(board.Read("BACKUP/" + Upper(name)), Original(name)) << name;
  EXPECT_FALSE(board.Exists("EVENTLOG.TXT")) << "the copy-only run writes no record";
}

TEST_F(InstalledBackup, EachRunAddsOneRecordToTheEventLog) {
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(Backup().exit_status, 0);
    // The size must be exact: 249 bytes after the first run and 498 after the second. A log that
    // was rewritten, or given two records at once, would miss one of them.
    EXPECT_EQ(board.Read("EVENTLOG.TXT").size(), 249u * run);
  }
  EXPECT_EQ(BackupDir(), std::vector<std::string>{TodaysDateStamp() + ".ZIP"})
      << "the same day's archive";
}

// Entries reach the tools as plain text: nothing in them is a shell's.
TEST_F(InstalledBackup, ShellTextInAnEntryRunsNothing) {
  std::string config = board.Read("vaultix.cfg");
  // The count 12 is the length of MAIN\DIR.LST, so the planted text takes the place of the path's
  // end. A shell would expand ${IFS} to white space, which gives touch its argument without a
  // literal space in the entry.
  config.replace(
      config.find("MAIN\\DIR.LST"), 12,
      "MAIN\\DIR.LST;touch${IFS}SEMI;$(touch${IFS}SUBST)&&touch${IFS}AND`touch${IFS}BQ`");
  board.Write("vaultix.cfg", config);
  const ProgramResult run = Backup();
  EXPECT_EQ(run.exit_status, 1) << "the odd DIR.LST path names no file";
  // One name for each way to start a command: semicolon, $( ), && and backquotes. The names are
  // relative, so the board and its BACKUP directory are both searched.
  for (const char* planted : {"SEMI", "SUBST", "AND", "BQ"}) {
    EXPECT_FALSE(board.Exists(planted)) << planted;
    EXPECT_FALSE(board.Exists(std::string("BACKUP/") + planted)) << planted;
  }
}

TEST_F(InstalledBackup, AMissingSourceFailsItsItemAndKeepsTheOthers) {
  fs::remove(board / "MAIN/CNAMES.add");
  const ProgramResult run = Backup();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.output.find("Backup INCOMPLETE, these files failed:"), std::string::npos);
  EXPECT_NE(run.output.find("Cnames .add"), std::string::npos);
  // -Z1 lists the member names alone, one to a line.
  const ProgramResult listing =
      Invoke("/usr/bin/unzip", {"-Z1", board / ("BACKUP/" + TodaysDateStamp() + ".ZIP")});
  for (const std::string& name : kBackedUp) {
    // The line feed ends the name, so USERS does not match the line USERS.INF.
    const bool listed = listing.output.find(Upper(name) + "\n") != std::string::npos;
    // Checks both directions: the nine files still present must be listed, and the removed one
    // must not.
    EXPECT_EQ(listed, name != "CNAMES.add") << name;
  }
}

// The installed programs take the host's clock: the setting with which the
// tests pin their own copies' moment moves no date of a run's.
TEST_F(InstalledBackup, TheTestsClockSettingMovesNoDate) {
  const std::string before = HostDateStamp();
  const ProgramResult run = RunProgram({.program = VAULTIX_INSTALLED "/bin/vaultix",
                                        .directory = board.path(),
                                        .env = {std::string("VAULTIX_CLOCK=") + kForeignMoment}});
  const std::string after = HostDateStamp();
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  const std::vector<std::string> names = BackupDir();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == before + ".ZIP" || names[0] == after + ".ZIP") << names[0];
  const std::string record = board.Read("EVENTLOG.TXT");
  EXPECT_EQ(record.find("02-03-2001"), std::string::npos) << record;
  EXPECT_NE(record.find(" on " + names[0].substr(0, 6)), std::string::npos) << record;
}

}  // namespace
