// prune's retention rules on a board whose archiver changed, as a sysop
// runs it: the dry run first, then the real one.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/archives/dated_board.h"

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

}  // namespace
