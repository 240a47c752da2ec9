// list and verify on archives that real runs made, for each format.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/archives/dated_board.h"
#include "tests/support/terminal_capture.h"

namespace {

// verify as a user starts it, for a terminal.
ProgramRun VerifyRun(const DatedBoard& board) {
  return {.program = ProgramPath("vaultix-archive"),
          .args = {"verify"},
          .directory = board.board.dir.path(),
          .env = {"DOSDRIVES=C=" + board.board.dir.path()}};
}

// GoogleTest builds a new fixture object for each test, so every test and format starts with a
// board of its own, and archives made in one are not seen in another. GetParam() is the format
// under test.
class ListVerifyTest : public testing::TestWithParam<std::string> {
 protected:
  DatedBoard board{GetParam()};
};

TEST_P(ListVerifyTest, ListOrdersByTheDateInTheNameAndLeavesOtherFilesAlone) {
  const std::string made = board.BackUp("12-30-26");
  // Across a year boundary, and the years of a DOS date: 79 is 2079, 80 is 1980.
  for (const char* stamp : {"01-02-27", "12-31-79", "01-01-80"}) board.CopyAs(made, stamp);
  // Another format's name is listed, as left from before the archiver changed.
  const std::string other = GetParam() == "ZIP" ? "ARJ" : "ZIP";
  // The other format is ARJ when ZIP is under test, and ZIP for ARJ and PAK. This one row that
  // FAILED is what turns list's exit status to 1 while the four real archives pass.
  WriteFile(board.Backup("12-29-26." + other), "not an archive");
  DateAsNamed(board.Backup("12-29-26." + other));
  // Each name misses in one way: a month 13, no date, an extension of no format, no extension.
  // They are searched for in the whole output below, so no archive of 12-27-26 may be added to
  // this test: its row would contain the bare name.
  const std::vector<std::string> not_archives = {
      "13-01-26" + board.extension, "NOTES" + board.extension, "12-28-26.BAK", "12-27-26"};
  for (const std::string& name : not_archives) WriteFile(board.Backup(name), "not an archive");

  const ProgramResult list = board.Tool({"list"});
  ASSERT_EQ(list.exit_status, 1) << list.output << list.errors;
  const std::string former = LineWith(list.output, "12-29-26." + other);
  EXPECT_NE(former.find(" " + other + " "), std::string::npos) << list.output;
  EXPECT_NE(former.find("FAILED"), std::string::npos) << list.output;
  size_t previous = 0;
  // Newest first: 2079, 2027, 2026, 1980. Sorted as text, 12-30-26 would come ahead of 01-02-27.
  // Because previous starts at 0 and the comparison is strict, something must also stand above the
  // first row.
  for (const char* stamp : {"12-31-79", "01-02-27", "12-30-26", "01-01-80"}) {
    const std::string row = LineWith(list.output, std::string(stamp) + board.extension);
    EXPECT_NE(row.find("10  passed"), std::string::npos) << row;
    const size_t at = list.output.find(row);
    EXPECT_GT(at, previous) << stamp << " out of order:\n" << list.output;
    previous = at;
  }
  for (const std::string& name : not_archives) {
    EXPECT_EQ(list.output.find(name), std::string::npos) << name;
    EXPECT_EQ(ReadFile(board.Backup(name)), "not an archive") << name;
  }
}

TEST_P(ListVerifyTest, AWholeArchiveVerifiesAgainstTheLiveFilesAsTheyAreNow) {
  board.BackUp(StampDaysAgo(1));
  const ProgramResult same = board.Tool({"verify"});
  EXPECT_EQ(same.exit_status, 0) << same.output << same.errors;
  EXPECT_NE(same.output.find("Whole and complete"), std::string::npos) << same.output;
  // The run of spaces is the gap between two columns, so a change of their widths fails here. The
  // blank after the name keeps a search for one member from matching a longer name, as USERS would
  // match USERS.INF.
  EXPECT_NE(LineWith(same.output, "USERS.INF ").find("intact           same"), std::string::npos);

  // The board goes on after the backup: that is no fault of the archive.
  WriteFile(board.Live("USERS.inf"), "changed since");
  ASSERT_EQ(unlink(board.Live("DIR.LST").c_str()), 0);
  // One live file has changed and one is gone, and the status must still be 0: it speaks for the
  // archive alone, while the table tells of the live files.
  const ProgramResult later = board.Tool({"verify", StampDaysAgo(1)});
  EXPECT_EQ(later.exit_status, 0) << later.output << later.errors;
  EXPECT_NE(LineWith(later.output, "USERS.INF ").find("changed since"), std::string::npos)
      << later.output;
  EXPECT_NE(LineWith(later.output, "DIR.LST ").find("live file missing"), std::string::npos);
  EXPECT_NE(LineWith(later.output, "CNAMES ").find("same"), std::string::npos);

  const ProgramResult quiet = board.Tool({"verify", "--quiet"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(quiet.errors, "");
}

TEST_P(ListVerifyTest, ADamagedMemberFailsTheArchiveInVerifyAndList) {
  const std::string whole = board.BackUp(StampDaysAgo(3));
  // The damage goes into a copy with a later date. The run without a date has to report on that
  // copy, and the archive it was copied from has to keep passing both verify and list.
  const std::string damaged = board.CopyAs(whole, StampDaysAgo(2));
  DamageMember(board.Backup(damaged), "USERS");

  const ProgramResult verify = board.Tool({"verify"});
  EXPECT_EQ(verify.exit_status, 1) << verify.output;
  EXPECT_NE(LineWith(verify.output, "USERS ").find("DAMAGED"), std::string::npos) << verify.output;
  EXPECT_NE(LineWith(verify.output, "USERS.INF ").find("intact"), std::string::npos);
  EXPECT_NE(verify.errors.find(damaged), std::string::npos) << verify.errors;
  EXPECT_NE(verify.errors.find("USERS is damaged"), std::string::npos) << verify.errors;

  const ProgramResult quiet = board.Tool({"verify", "--quiet"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.output, "");
  EXPECT_NE(quiet.errors.find("USERS is damaged"), std::string::npos) << quiet.errors;

  EXPECT_EQ(board.Tool({"verify", StampDaysAgo(3), "--quiet"}).exit_status, 0);
  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 1);
  EXPECT_NE(LineWith(list.output, damaged).find("FAILED"), std::string::npos) << list.output;
  EXPECT_NE(LineWith(list.errors, damaged).find("its test failed: "), std::string::npos)
      << list.errors;
  EXPECT_NE(LineWith(list.output, whole).find("passed"), std::string::npos) << list.output;
}

TEST_P(ListVerifyTest, AMemberMissingFromTheArchiveMakesItIncomplete) {
  // The run could not archive what was not there.
  const std::string add = ReadFile(board.Live("CNAMES.add"));
  ASSERT_EQ(unlink(board.Live("CNAMES.add").c_str()), 0);
  const std::string name = board.BackUp(StampDaysAgo(1), 1);
  // The live file is back before verify runs, so MISSING can only be about the archive.
  WriteFile(board.Live("CNAMES.add"), add);

  const ProgramResult verify = board.Tool({"verify", name});
  EXPECT_EQ(verify.exit_status, 1) << verify.output;
  EXPECT_NE(LineWith(verify.output, "CNAMES.ADD ").find("MISSING"), std::string::npos)
      << verify.output;
  EXPECT_NE(verify.errors.find("CNAMES.ADD is missing"), std::string::npos) << verify.errors;
  // list still says passed, because the nine members that are there test well; only verify tells
  // that a tenth is expected. The blank before the 9 keeps a count such as 19 from matching.
  EXPECT_NE(LineWith(board.Tool({"list"}).output, name).find(" 9  passed"), std::string::npos);
}

TEST_P(ListVerifyTest, OnATerminalTheTestShowsProgressThatTheTableThenReplaces) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  TerminalSession terminal(VerifyRun(board));
  EXPECT_EQ(terminal.Finish(), 0);
  // Bytes() is searched for what was written at any time, the screen below for what is left of it.
  // The carriage return puts the progress text at the start of its row, and the table's first line
  // then has to stand in row 1.
  EXPECT_NE(terminal.Bytes().find("\rtesting " + name), std::string::npos) << terminal.Bytes();
  const ScreenShot screen = terminal.Screen();
  EXPECT_EQ(screen.Row(1).rfind(name + " in BACKUP", 0), 0u) << screen.Dump();
  for (int row = 1; row <= screen.rows; ++row) {
    EXPECT_EQ(screen.Row(row).find("testing"), std::string::npos) << screen.Dump();
  }
  // Redirected, the same run writes the table alone.
  const ProgramResult redirected = board.Tool({"verify"});
  EXPECT_EQ(redirected.output.find_first_of("\r\x1b"), std::string::npos) << redirected.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, ListVerifyTest, testing::Values("ZIP", "ARJ", "PAK"));

// Debian's arj aborts on an archive cut in half, while its progress line is
// up: the reason then starts a line of its own, with nothing of that line
// left on the screen.
TEST(ProgressLineTest, AReasonThatEndsTheTestStartsOnALineOfItsOwn) {
  DatedBoard board("ARJ");
  const std::string name = board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(truncate(board.Backup(name).c_str(),
                     static_cast<off_t>(ReadFile(board.Backup(name)).size() / 2)),
            0);
  // truncate() marks the file as modified now, so DateAsNamed has to come after it.
  DateAsNamed(board.Backup(name));
  TerminalSession terminal(VerifyRun(board));
  EXPECT_EQ(terminal.Finish(), 1);
  ASSERT_NE(terminal.Bytes().find("\rtesting " + name + " with arj"), std::string::npos)
      << terminal.Bytes();
  const ScreenShot screen = terminal.Screen();
  // Counted so that the loop cannot pass on a screen that shows no reason at all.
  int reasons = 0;
  for (int row = 1; row <= screen.rows; ++row) {
    EXPECT_EQ(screen.Row(row).find("testing"), std::string::npos) << screen.Dump();
    const size_t at = screen.Row(row).find("vaultix-archive: ");
    if (at == std::string::npos) continue;
    ++reasons;
    EXPECT_EQ(at, 0u) << screen.Dump();
  }
  EXPECT_GT(reasons, 0) << screen.Dump();
}

}  // namespace
