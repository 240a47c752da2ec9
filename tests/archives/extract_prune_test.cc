// extract and prune on archives that real runs made, for each format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/archives/dated_board.h"
#include "tests/support/foreign_lock.h"

namespace {

// Runs each test once per archiver. The parameter is set before the fixture is built, so the
// member's initializer can already use it, and every test starts with a fresh board whose
// extension follows the format.
class ExtractPruneTest : public testing::TestWithParam<std::string> {
 protected:
  DatedBoard board{GetParam()};
};

// Does not follow a link. If lstat fails, the zeroed struct gives 0, so a comparison with the
// expected time fails as well.
time_t ModifiedAt(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

// The times must be set before the backup, since the archiver records what it finds on the live
// files then. A fixed time in the past also tells a restored time from the moment of extraction.
TEST_P(ExtractPruneTest, ExtractGivesBackTheBytesAndTimesThatWereBackedUp) {
  for (const std::string& name : kLiveNames) {
    const std::string live = board.Live(name);
    const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
  }
  const std::string stamp = StampDaysAgo(1);
  board.BackUp(stamp);
  const ProgramResult all = board.Tool({"extract", stamp});
  ASSERT_EQ(all.exit_status, 0) << all.errors;
  // Without --to the files go to a directory named after the stamp. They bear the stored
  // upper-case names, so each is compared with the live file at the same index of kLiveNames.
  EXPECT_EQ(NamesIn(board.board.dir / stamp), kMembers);
  for (size_t i = 0; i < kMembers.size(); ++i) {
    const std::string out = board.board.dir / (stamp + "/" + kMembers[i]);
    EXPECT_EQ(ReadFile(out), ReadFile(board.Live(kLiveNames[i]))) << kMembers[i];
    // Formats keep DOS times, to two seconds, in local time.
    EXPECT_LE(std::abs(ModifiedAt(out) - 1'700'000'000), 2) << kMembers[i];
  }

  // One name, in another case, into a directory of the sysop's choice.
  const std::string to = board.board.dir.MakeDir("restore");
  const ProgramResult one = board.Tool({"extract", stamp, "users.inf", "--to", to});
  ASSERT_EQ(one.exit_status, 0) << one.errors;
  EXPECT_EQ(NamesIn(to), std::vector<std::string>{"USERS.INF"});
}

TEST_P(ExtractPruneTest, ExtractNeverWritesOverAFileOrThroughALinkUnlessForced) {
  const std::string stamp = StampDaysAgo(1);
  board.BackUp(stamp);
  const std::string to = board.board.dir.MakeDir("restore");
  const std::string kept = board.board.dir.Write("restore/USERS.INF", "the sysop's own file");
  const std::string victim = board.board.dir.Write("victim", "not to be written");
  // The two obstacles differ: USERS.INF is a plain file, DIR.LST a link to a file outside the
  // target directory. Writing through the link would change victim.
  ASSERT_EQ(symlink(victim.c_str(), (to + "/DIR.LST").c_str()), 0);

  for (const char* name : {"USERS.INF", "DIR.LST"}) {
    // MAIN.PTH is free in the target, so its absence afterwards shows that all names are checked
    // before the first file is written.
    const ProgramResult refused = board.Tool({"extract", stamp, name, "MAIN.PTH", "--to", to});
    EXPECT_EQ(refused.exit_status, 1) << name;
    EXPECT_NE(refused.errors.find("already holds " + std::string(name)), std::string::npos)
        << refused.errors;
    // Nothing at all, not even the member that was free.
    EXPECT_FALSE(board.board.dir.Exists("restore/MAIN.PTH")) << name;
  }
  EXPECT_EQ(ReadFile(kept), "the sysop's own file");

  const ProgramResult forced =
      board.Tool({"extract", stamp, "USERS.INF", "DIR.LST", "--to", to, "--force"});
  ASSERT_EQ(forced.exit_status, 0) << forced.errors;
  EXPECT_EQ(ReadFile(kept), ReadFile(board.Live("USERS.inf")));
  struct stat info {};
  ASSERT_EQ(lstat((to + "/DIR.LST").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself is replaced";
  EXPECT_EQ(ReadFile(victim), "not to be written");
  // Nothing of the work is left beside what was extracted.
  EXPECT_EQ(NamesIn(to), (std::vector<std::string>{"DIR.LST", "USERS.INF"}));
}

TEST_P(ExtractPruneTest, ExtractRefusesWhatTheArchiveDoesNotHoldWhole) {
  const std::string stamp = StampDaysAgo(1);
  // DamageMember flips a byte 200 past the first USERS in the archive. The fixture's long USERS
  // file makes sure that this falls within the member's data.
  DamageMember(board.Backup(board.BackUp(stamp)), "USERS");
  const ProgramResult damaged = board.Tool({"extract", stamp});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_NE(damaged.errors.find("USERS is damaged"), std::string::npos) << damaged.errors;
  // One damaged member holds back the other nine too when the whole archive is asked for.
  EXPECT_EQ(NamesIn(board.board.dir / stamp), std::vector<std::string>{});
  const ProgramResult unknown = board.Tool({"extract", stamp, "EVENTLOG.TXT"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_NE(unknown.errors.find("no member EVENTLOG.TXT"), std::string::npos) << unknown.errors;
  // A name with a path in it is a wrong command line, status 2, not a member that was looked for
  // and not found, status 1.
  EXPECT_EQ(board.Tool({"extract", stamp, "../USERS"}).exit_status, 2);
}

// Compared as text, 12-30-25 would sort after 01-01-26, so the dates must be compared with their
// years. keep_days is the age of 12-31-25, which puts the limit right there: if today were
// 01-10-26 it would be 10, so 12-31-25 at 10 days stays and 12-30-25 at 11 goes.
TEST_P(ExtractPruneTest, PruneGoesByTheDateInTheNameAcrossAYearBoundary) {
  const std::string made = board.BackUp("12-31-25");
  for (const char* stamp : {"12-30-25", "01-01-26", "01-02-26", "12-29-25"})
    board.CopyAs(made, stamp);
  // Prune must leave both alone: one has a date but no archive's extension, the other the
  // extension but a month 13.
  WriteFile(board.Backup("12-01-25.TXT"), "not an archive");
  WriteFile(board.Backup("13-01-25" + board.extension), "not a date");
  // A modification time says nothing: the names say how old they are.
  const struct timespec old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, board.Backup("01-02-26" + board.extension).c_str(), old, 0), 0);
  // 12-29-25 is past the limit as well, so only this lock can save it. It has to be held through
  // both prune runs.
  const ForeignLock in_use(board.Backup("12-29-25" + board.extension), ForeignLockKind::kLockf);
  ASSERT_TRUE(in_use.locked());
  const std::string keep_days = std::to_string(DaysSince(2025, 12, 31));

  const ProgramResult dry = board.Tool({"prune", "--keep-days", keep_days, "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_NE(dry.output.find("would remove 12-30-25" + board.extension), std::string::npos)
      << dry.output;
  // Five archives and two strays: the dry run removed nothing. The real run below takes one and
  // leaves six.
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP").size(), 7u);

  const ProgramResult real = board.Tool({"prune", "--keep-days", keep_days});
  ASSERT_EQ(real.exit_status, 0) << real.errors;
  EXPECT_NE(real.output.find("removed 12-30-25" + board.extension), std::string::npos)
      << real.output;
  EXPECT_NE(real.errors.find("12-29-25" + board.extension + " is in use by another program; kept"),
            std::string::npos)
      << real.errors;
  const std::string e = board.extension;
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"),
            (std::vector<std::string>{"01-01-26" + e, "01-02-26" + e, "12-01-25.TXT",
                                      "12-29-25" + e, "12-31-25" + e, "13-01-25" + e}));
}

TEST_P(ExtractPruneTest, PruneKeepsTheNewestAndNothingRunsWhileABackupRunHoldsTheDirectory) {
  const std::string made = board.BackUp(StampDaysAgo(7));
  board.CopyAs(made, StampDaysAgo(6));
  board.CopyAs(made, StampDaysAgo(5));
  {
    // The lock is on the directory, not on an archive, and the block ends it before the prune that
    // has to succeed. VAULTIX_LOCK_WAIT=1 keeps the wait for it to one second.
    const ForeignLock run(board.board.dir / "BACKUP", ForeignLockKind::kFlock);
    ASSERT_TRUE(run.locked());
    const ProgramResult held = board.Tool({"prune", "--keep-days", "0"}, {"VAULTIX_LOCK_WAIT=1"});
    EXPECT_EQ(held.exit_status, 1);
    EXPECT_NE(held.errors.find("still in use after 1 seconds; nothing done"), std::string::npos)
        << held.errors;
    EXPECT_EQ(NamesIn(board.board.dir / "BACKUP").size(), 3u);
    // Nor is an archive read while a run may be adding to it.
    EXPECT_EQ(board.Tool({"verify"}, {"VAULTIX_LOCK_WAIT=1"}).exit_status, 1);
  }
  // With keep-days 0 all three, 7, 6 and 5 days old, are past the limit; keep-last 2 spares the
  // newer two. The next run has no keep-last, and the newest still stays.
  const ProgramResult pruned = board.Tool({"prune", "--keep-days", "0", "--keep-last", "2"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.errors;
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"),
            (std::vector<std::string>{StampDaysAgo(6) + board.extension,
                                      StampDaysAgo(5) + board.extension}));
  const ProgramResult last = board.Tool({"prune", "--keep-days", "0"});
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"),
            std::vector<std::string>{StampDaysAgo(5) + board.extension})
      << "one is always kept";
}

// Each value is both the board's archiver and, with a dot before it, the extension. NONE would not
// do here, as it leaves no dated archive to extract or prune.
INSTANTIATE_TEST_SUITE_P(Formats, ExtractPruneTest, testing::Values("ZIP", "ARJ", "PAK"));

}  // namespace
