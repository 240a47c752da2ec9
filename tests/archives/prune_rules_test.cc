// prune's retention rules on a board whose archiver changed, as a sysop
// runs it: the dry run first, then the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/archives/dated_board.h"
#include "tests/support/attacker.h"

namespace {

// The archiver word changed from ARJ to ZIP: the ARJ archives left from
// before are listed as ARJ, tested with arj, and pruned by the same rules.
TEST(PruneRulesTest, ArchivesOfTheFormerArchiverAreListedAndPrunedByTheSameRules) {
  DatedBoard board("ARJ");
  const std::string made = board.BackUp(StampDaysAgo(40));
  const std::string arj8 = board.CopyAs(made, StampDaysAgo(8));
  const std::string arj9 = board.CopyAs(made, StampDaysAgo(9));
  board.board.entries[3] = "ZIP";
  board.board.WriteConfig();
  board.extension = ".ZIP";
  const std::string zip0 = board.BackUp(StampDaysAgo(0));
  const std::string zip1 = board.CopyAs(zip0, StampDaysAgo(1));

  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 0) << list.errors;
  for (const std::string& name : {made, arj8, arj9}) {
    EXPECT_NE(LineWith(list.output, name).find(" ARJ "), std::string::npos) << list.output;
    EXPECT_NE(LineWith(list.output, name).find("10  passed"), std::string::npos) << list.output;
  }
  EXPECT_NE(LineWith(list.output, zip1).find(" ZIP "), std::string::npos) << list.output;
  // A day of the former archiver's is verified, extracted and restored from
  // its ARJ.
  const std::string day8 = arj8.substr(0, 8);
  const ProgramResult verify = board.Tool({"verify", day8});
  EXPECT_EQ(verify.exit_status, 0) << verify.output << verify.errors;
  EXPECT_NE(verify.output.find(arj8 + " in "), std::string::npos) << verify.output;
  const ProgramResult extract = board.Tool({"extract", day8, "USERS.INF"});
  EXPECT_EQ(extract.exit_status, 0) << extract.errors;
  EXPECT_EQ(ReadFile(board.board.dir / (day8 + "/USERS.INF")), ReadFile(board.Live("USERS.inf")));
  const ProgramResult restore = board.Tool({"restore", day8, "--dry-run"});
  EXPECT_EQ(restore.exit_status, 0) << restore.output << restore.errors;

  const std::vector<std::string> rules = {"prune", "--keep-daily", "3"};
  std::vector<std::string> dry_run = rules;
  dry_run.push_back("--dry-run");
  const ProgramResult dry = board.Tool(dry_run);
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  const struct {
    std::string name;
    std::string says;
  } verdicts[] = {
      {zip0, "keep " + zip0 + " (0 days old): the newest archive, --keep-daily (1st day)"},
      {zip1, "keep " + zip1 + " (1 days old): --keep-daily (2nd day)"},
      {arj8, "keep " + arj8 + " (8 days old): --keep-daily (3rd day)"},
      {arj9, "would remove " + arj9 + " (9 days old): no rule keeps it"},
      {made, "would remove " + made + " (40 days old): no rule keeps it"},
  };
  for (const auto& verdict : verdicts) {
    EXPECT_EQ(LineWith(dry.output, verdict.name), verdict.says) << dry.output;
  }
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP").size(), 5u);

  const ProgramResult real = board.Tool(rules);
  ASSERT_EQ(real.exit_status, 0) << real.errors;
  EXPECT_EQ(real.output, "removed " + arj9 + " (9 days old)\nremoved " + made + " (40 days old)\n");
  std::vector<std::string> kept = {zip0, zip1, arj8};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"), kept);
}

// An old archive renamed to another day's, and one dated after today, stand
// for no day of the rules: both are kept, and the dry run says why.
TEST(PruneRulesTest, ArchivesNotOfTheirDayAreKeptAndSaidSo) {
  DatedBoard board("ZIP");
  const std::string made = board.BackUp(StampDaysAgo(0));
  const std::string old = board.CopyAs(made, StampDaysAgo(3));
  const std::string renamed = StampDaysAgo(10) + ".ZIP";
  WriteFile(board.Backup(renamed), ReadFile(board.Backup(made)));  // changed today
  const std::string ahead = board.CopyAs(made, StampDaysAgo(-2));
  const ProgramResult dry = board.Tool({"prune", "--keep-last", "1", "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_EQ(LineWith(dry.output, renamed), "keep " + renamed + " (dated " + renamed.substr(0, 8) +
                                               "): it was last changed on " + StampDaysAgo(0) +
                                               ", not on the day in its name")
      << dry.output;
  EXPECT_EQ(LineWith(dry.output, ahead),
            "keep " + ahead + " (dated " + ahead.substr(0, 8) + "): dated after today")
      << dry.output;
  EXPECT_NE(LineWith(dry.output, made).find("the newest archive"), std::string::npos) << dry.output;
  EXPECT_EQ(LineWith(dry.output, old), "would remove " + old + " (3 days old): no rule keeps it");
  ASSERT_EQ(board.Tool({"prune", "--keep-last", "1"}).exit_status, 0);
  std::vector<std::string> kept = {made, renamed, ahead};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"), kept);
}

// The disk filled during tonight's run and its archive was cut in half; a
// sysop pruning by hand to make room keeps the last good one all the same,
// and the board can still be restored from it.
class PruneNewestBadTest : public testing::TestWithParam<std::string> {
 protected:
  DatedBoard board{GetParam()};
};

TEST_P(PruneNewestBadTest, TheNewestWholeAndCompleteArchiveIsKeptBesideABrokenNewest) {
  const std::string good = board.BackUp(StampDaysAgo(1));
  const std::string older = board.CopyAs(good, StampDaysAgo(2));
  const std::string oldest = board.CopyAs(good, StampDaysAgo(3));
  const std::string cut = board.CopyAs(good, StampDaysAgo(0));
  ASSERT_EQ(truncate(board.Backup(cut).c_str(),
                     static_cast<off_t>(ReadFile(board.Backup(cut)).size() / 2)),
            0);
  DateAsNamed(board.Backup(cut));

  const ProgramResult dry = board.Tool({"prune", "--keep-last", "1", "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_EQ(LineWith(dry.output, good),
            "keep " + good + " (1 days old): the newest whole and complete archive")
      << dry.output;
  EXPECT_EQ(LineWith(dry.output, cut)
                .rfind("keep " + cut +
                           " (0 days old): the newest archive, --keep-last (1st "
                           "newest) (not whole and complete: ",
                       0),
            0u)
      << dry.output;
  EXPECT_EQ(LineWith(dry.output, older).rfind("would remove " + older, 0), 0u) << dry.output;

  const ProgramResult real = board.Tool({"prune", "--keep-last", "1"});
  ASSERT_EQ(real.exit_status, 0) << real.errors;
  std::vector<std::string> kept = {good, cut};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP"), kept);
  EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + oldest));
  const ProgramResult status = board.Tool({"status"});
  EXPECT_NE(status.output.find("; newest good " + good + ", 10 members"), std::string::npos)
      << status.output;
  ASSERT_EQ(unlink(board.Live("USERS").c_str()), 0);
  const ProgramResult restore = board.Tool({"restore", StampDaysAgo(1), "USERS"});
  EXPECT_EQ(restore.exit_status, 0) << restore.errors;
}

// Debian's arj aborts on an archive cut in half: prune then stops before it
// removes anything, as verify does.
INSTANTIATE_TEST_SUITE_P(Formats, PruneNewestBadTest, testing::Values("ZIP", "PAK"));

// A backup directory that a group shares, sticky: another user in the group
// cannot remove root's archives, and makes empty look-alikes of its own for
// today and yesterday instead, hoping prune counts them.
TEST(PruneLookAlikesTest, OnlyTheRunningUsersArchivesAreCountedOrRemoved) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  DatedBoard board("ZIP");
  const std::string yesterday = board.BackUp(StampDaysAgo(1));
  const std::string before = board.CopyAs(yesterday, StampDaysAgo(2));
  const std::string backup = board.board.dir / "BACKUP";
  ASSERT_EQ(chmod(board.board.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(backup.c_str(), 0, AttackerGid()), 0);
  ASSERT_EQ(chmod(backup.c_str(), 03775), 0);
  const std::vector<std::string> theirs = {StampDaysAgo(0) + ".zip", StampDaysAgo(1) + ".zip"};
  ASSERT_TRUE(AsAttacker([&] {
    for (const std::string& name : theirs) {
      const int fd = open((backup + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) _exit(1);
      close(fd);
    }
  }));

  const ProgramResult dry = board.Tool({"prune", "--keep-last", "2", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_NE(LineWith(dry.output, before).find("--keep-last (2nd newest)"), std::string::npos)
      << dry.output;
  const ProgramResult real = board.Tool({"prune", "--keep-last", "2"});
  EXPECT_EQ(real.exit_status, 0) << real.errors;
  for (const std::string& name : theirs) {
    EXPECT_NE(real.errors.find(name + " belongs to another user (uid " +
                               std::to_string(AttackerUid()) + "); neither counted nor removed"),
              std::string::npos)
        << real.errors;
  }
  std::vector<std::string> all = {yesterday, before, theirs[0], theirs[1]};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(NamesIn(backup), all);
  EXPECT_EQ(board.Tool({"verify", "--quiet", StampDaysAgo(2)}).exit_status, 0);
}

// An archive that cannot be opened is kept, and the prune that kept it
// says so and fails: a cron line must not take it for a pruned directory.
TEST(PruneUnreadableTest, AnArchiveThatCannotBeOpenedIsKeptAndThePruneFails) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  DatedBoard board("ZIP");
  const std::string newest = board.BackUp(StampDaysAgo(0));
  const std::string old = board.CopyAs(newest, StampDaysAgo(9));
  for (const char* error : {"EIO", "EMFILE"}) {
    SCOPED_TRACE(error);
    // Every open inside the backup directory, after the directory's own.
    const ProgramResult pruned =
        board.ToolFailing({"-P", board.board.dir / "BACKUP", "-e", "trace=openat", "-e",
                           std::string("inject=openat:error=") + error + ":when=2+"},
                          {"prune", "--keep-last", "1"});
    EXPECT_EQ(pruned.exit_status, 1) << pruned.output << pruned.errors;
    EXPECT_NE(pruned.errors.find(old + " cannot be opened: "), std::string::npos) << pruned.errors;
    EXPECT_TRUE(board.board.dir.Exists("BACKUP/" + old));
  }
  ASSERT_EQ(board.Tool({"prune", "--keep-last", "1"}).exit_status, 0);
  EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + old));
}

}  // namespace
