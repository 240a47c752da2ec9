// The copy-only run as a user meets it: the lines handed to the interpreter,
// the copied messages in a file and on the screen, and the outcome.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

namespace {

// {R} stands for the redirection of the output mode and is replaced before comparing. The last
// three lines have a blank before it and the first seven have none; the comparison is exact, so
// that difference has to stay.
const std::vector<std::string> kCopyOnlyLines = {
    "       dupekit MAIN\\USERS BACKUP\\USERS{R}",
    "       dupekit MAIN\\USERS.inf BACKUP\\USERS.inf{R}",
    "       dupekit MAIN\\USERS.ibk BACKUP\\USERS.ibk{R}",
    "       dupekit MAIN\\CNAMES BACKUP\\CNAMES{R}",
    "       dupekit MAIN\\CNAMES.@@@ BACKUP\\CNAMES.@@@{R}",
    "       dupekit MAIN\\CNAMES.add BACKUP\\CNAMES.add{R}",
    "       dupekit MAIN\\CNAMES.idx BACKUP\\CNAMES.idx{R}",
    "       dupekit MAIN\\DLPATH.LST BACKUP\\DLPATH.LST {R}",
    "       dupekit MAIN\\MAIN.PTH BACKUP\\MAIN.PTH {R}",
    "       dupekit MAIN\\DIR.LST BACKUP\\DIR.LST {R}",
};

const std::string kIndent(20, ' ');
const std::string kBanner = std::string(31, ' ') + "Vaultix v1.00\r\n\r\n" + std::string(19, ' ') +
                            "PCBoard Essential Files Backup Utility\r\n\r\n" +
                            std::string(33, ' ') + "by Norvex\r\n\r\n\r\n\r\n";
// The line is 77 columns wide, so column 77 is its last sign, which the colour test looks at.
const std::string kSeparator(77, '=');

// In a file: each message follows the 20 blanks when it fits the 60
// columns left, else it starts a line of its own.
const std::string kStreamOutput =
    kBanner + kSeparator + "\r\n\r\n\r\n" + kIndent +
    "      Copied user file to backup MAIN\\USERS to BACKUP\\USERS \r\n" + kIndent +
    "      Copied user file .inf to backup BACKUP\\USERS.inf\r\n" + kIndent +
    "      Copied user file .ibk to backup\r\n" + kIndent +
    "      Copied Cnames file to backup \r\n" + kIndent +
    "      Copied Cnames.@@@ file to backup \r\n" + kIndent +
    "      Copied Cnames.add file to backup \r\n" + kIndent +
    "      Copied Cnames.idx file to backup \r\n" + kIndent +
    "      Copied main board Dlpath.lst file to backup \r\n" + kIndent +
    "      Copied main board pth file to backup BACKUP\\MAIN.PTH\r\n" + kIndent + "\r\n" +
    "      Copied Directory list (DIR.LST) file to backup BACKUP\\DIR.LST\r\n" + "\r\n";

// Sorted, because the list is compared whole with BackupFiles: "@" comes before "A", so CNAMES.@@@
// stands before CNAMES.ADD. Names are in upper case even where a copy on disk is spelled
// USERS.inf.
const std::vector<std::string> kAllCopies = {"CNAMES",    "CNAMES.@@@", "CNAMES.ADD", "CNAMES.IDX",
                                             "DIR.LST",   "DLPATH.LST", "MAIN.PTH",   "USERS",
                                             "USERS.IBK", "USERS.INF"};

TEST(CopyOnlyRunTest, TenLinesAndTheSameMessagesInEveryOutputMode) {
  for (const OutputModeCase& mode : kOutputModes) {
    SCOPED_TRACE(mode.args.empty() ? "no word" : mode.args[0]);
    Board board("NONE");
    const ProgramResult result = RunProgram(board.Run(mode.args, board.Interpreter()));
    EXPECT_EQ(result.exit_status, 0);
    std::vector<std::string> expected;
    for (const std::string& line : kCopyOnlyLines) {
      // Only the redirection differs between the modes; the output, the copies and the absence of
      // an event log are the same for each.
      expected.push_back(Replace(line, "{R}", mode.redirect));
    }
    EXPECT_EQ(board.Lines(), expected);
    EXPECT_EQ(result.output, kStreamOutput);
    EXPECT_EQ(board.BackupFiles(), kAllCopies);
    // The source keeps its lower-case extension, while the copy is found under the upper-case
    // name.
    EXPECT_EQ(board.dir.Read("BACKUP/CNAMES.IDX"), board.dir.Read("MAIN/CNAMES.idx"));
    EXPECT_FALSE(board.dir.Exists("EVENTLOG.TXT"));
  }
}

// A copy that was not made is not reported as made, and the run says so in
// its exit status.
TEST(CopyOnlyRunTest, CopyThatFailedIsReportedNotCopied) {
  const struct {
    const char* name;
    // Shell case branches put into the interpreter script; empty when the script needs no special
    // behaviour.
    const char* cases;
    // A file removed from MAIN before the run, or nullptr when the interpreter itself fails the
    // copy.
    const char* missing;
    const char* message;
    const char* absent;  // the copy that must not be there
  } cases[] = {
      {"missing source", "", "CNAMES.@@@", "      NOT copied: MAIN\\CNAMES.@@@", "CNAMES.@@@"},
      {"copy reports failure", "*DIR.LST*) exit 4 ;;", nullptr, "      NOT copied: MAIN\\DIR.LST",
       "DIR.LST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("NONE");
    if (c.missing != nullptr) std::remove((board.dir / "MAIN/" + c.missing).c_str());
    const ProgramResult result = RunProgram(board.Run({}, board.Interpreter(c.cases)));
    // The status is 1 for either fault; the 4 with which the copy command ends is not passed on.
    EXPECT_EQ(result.exit_status, 1);
    // A failed copy does not stop the run: all ten lines still reach the interpreter.
    EXPECT_EQ(board.Lines().size(), 10u);
    EXPECT_NE(result.output.find("\r\n" + kIndent + c.message + "\r\n"), std::string::npos)
        << result.output;
    std::vector<std::string> copies = kAllCopies;
    // Taking out just the one name and comparing the whole list also proves that the other nine
    // copies were made.
    std::erase(copies, c.absent);
    EXPECT_EQ(board.BackupFiles(), copies);
    // Every other item still gets its copied message.
    EXPECT_NE(result.output.find("Copied main board Dlpath.lst file to backup"), std::string::npos);
  }
}

// An interpreter that copies as the line spells the names leaves
// BACKUP\USERS.inf, not USERS.INF: the next night's copy goes onto that
// same file, no item is refused for a look-alike of its own copy, and
// verify takes the copies for the set they are.
TEST(CopyOnlyRunTest, CopiesSpelledAsTheirLinesNameThemAreBackedUpAgain) {
  Board board("NONE");
  // The script splits the line into words, so $2 becomes the source and $3 the target, and turns
  // backslashes into slashes. The raw string needs its sh delimiter because the text itself
  // contains a parenthesis followed by a quote.
  const std::string keeps_spelling =
      R"sh(*dupekit\ *) set -- $2
  cp "$(printf '%s' "$2" | tr '\\' /)" "$(printf '%s' "$3" | tr '\\' /)" || exit 1
  exit 0 ;;)sh";
  const std::string interpreter = board.Interpreter(keeps_spelling);
  ASSERT_EQ(RunProgram(board.Run({}, interpreter)).exit_status, 0);
  // Without a copy in this spelling the second run would not meet the situation the test is about.
  ASSERT_TRUE(board.dir.Exists("BACKUP/USERS.inf"));
  // New contents tell the second night's copy from the first.
  board.dir.Write("MAIN/USERS.inf", "users.inf of the second night\r\n");
  const ProgramResult second = RunProgram(board.Run({}, interpreter));
  EXPECT_EQ(second.exit_status, 0) << second.errors;
  EXPECT_EQ(second.output, kStreamOutput);
  // The record grows across runs: ten lines from each of the two.
  EXPECT_EQ(board.Lines().size(), 20u);
  EXPECT_EQ(board.BackupFiles(), kAllCopies);
  EXPECT_EQ(board.dir.Read("BACKUP/USERS.inf"), "users.inf of the second night\r\n");
  // This program is not started through board.Run, so the directory and the mapping of drive C are
  // given here.
  const ProgramResult verify = RunProgram({.program = ProgramPath("vaultix-archive"),
                                           .args = {"verify"},
                                           .directory = board.dir.path(),
                                           .env = {"DOSDRIVES=C=" + board.dir.path()}});
  EXPECT_EQ(verify.exit_status, 0) << verify.output << verify.errors;
}

// Screen rows count from 1. Expected rows carry no trailing blanks, even where the message itself
// ends with one.
std::vector<std::string> Rows(const ScreenShot& shot) {
  std::vector<std::string> rows;
  for (int row = 1; row <= shot.rows; ++row) rows.push_back(shot.Row(row));
  return rows;
}

// Eleven rows with the separator last, which leaves rows 12 to 25 for the messages.
std::vector<std::string> BannerRows() {
  return {"",        std::string(31, ' ') + "Vaultix v1.00",
          "",        std::string(19, ' ') + "PCBoard Essential Files Backup Utility",
          "",        std::string(33, ' ') + "by Norvex",
          "",        "",
          "",        "",
          kSeparator};
}

TEST(CopyOnlyRunTest, ScreenAfterTheRun) {
  Board board("NONE");
  TerminalSession session(board.Run({}, board.Interpreter()));
  EXPECT_EQ(session.Finish(), 0);
  const ScreenShot shot = session.Screen();
  // The banner stays while the messages scroll beneath it. Ten messages and the blank rows do not
  // fit in 14 rows, so the first two, for USERS and USERS.inf, are gone by the end.
  std::vector<std::string> rows = BannerRows();
  rows.insert(rows.end(),
              {
                  kIndent + "      Copied user file .ibk to backup",
                  kIndent + "      Copied Cnames file to backup",
                  kIndent + "      Copied Cnames.@@@ file to backup",
                  kIndent + "      Copied Cnames.add file to backup",
                  kIndent + "      Copied Cnames.idx file to backup",
                  kIndent + "      Copied main board Dlpath.lst file to backup",
                  kIndent + "      Copied main board pth file to backup BACKUP\\MAIN.PTH",
                  "",
                  "      Copied Directory list (DIR.LST) file to backup BACKUP\\DIR.LST",
                  "",
                  "",
                  "",
                  "",
                  "",
              });
  EXPECT_EQ(Rows(shot), rows) << shot.Dump();
  // Rows and columns count from 1. Column 27 is the first letter after 20 blanks of indent and the
  // message's own six; in row 20 the message starts a line of its own, so its first letter is in
  // column 7.
  for (const auto& [row, column, colour] :
       {std::tuple{11, 1, 3}, {11, 77, 3}, {12, 27, 12}, {20, 7, 12}}) {
    EXPECT_EQ(shot.cells[row - 1][column - 1].foreground, TerminalColourOf(colour))
        << "row " << row << " column " << column;
  }
}

TEST(CopyOnlyRunTest, CommandOutputShowsFromThePrintPositionAndTheRunGoesOnAfterIt) {
  Board board("NONE");
  TerminalSession session(board.Run(
      {"DISPLAY"},
      board.Interpreter("*) printf out; exec '" + ProgramPath("vaultix-cmd") + "' \"$@\" ;;")));
  EXPECT_EQ(session.Finish(), 0);
  const ScreenShot shot = session.Screen();
  // The three columns of "out" leave 57 of the 60. The MAIN.PTH message needs 58, so it moves to a
  // line of its own here, though it fits after the indent when the command prints nothing. That
  // extra row scrolls one more message away than in the plain run.
  std::vector<std::string> rows = BannerRows();
  rows.insert(rows.end(),
              {
                  kIndent + "out      Copied Cnames file to backup",
                  kIndent + "out      Copied Cnames.@@@ file to backup",
                  kIndent + "out      Copied Cnames.add file to backup",
                  kIndent + "out      Copied Cnames.idx file to backup",
                  kIndent + "out      Copied main board Dlpath.lst file to backup",
                  kIndent + "out",
                  "      Copied main board pth file to backup BACKUP\\MAIN.PTH",
                  kIndent + "out",
                  "      Copied Directory list (DIR.LST) file to backup BACKUP\\DIR.LST",
                  "",
                  "",
                  "",
                  "",
                  "",
              });
  EXPECT_EQ(Rows(shot), rows) << shot.Dump();
}

// On the screen the command has a terminal of its own: typed keys reach it,
// and Ctrl+C ends the command, not the backup.
TEST(CopyOnlyRunTest, KeysGoToTheCommandAndCtrlCEndsOnlyTheCommand) {
  Board board("NONE");
  // The escaped blank after CNAMES keeps the second branch to the plain CNAMES file; CNAMES.@@@
  // and the others have a dot there.
  TerminalSession session(board.Run(
      {},
      board.Interpreter("*USERS.inf*) printf 'name?'; read answer; printf '[%s]' \"$answer\" ;;\n"
                        "*CNAMES\\ *) printf 'wait'; sleep 30 ;;")));
  // Keys are sent only once the prompt shows, so that they reach the command that asks for them.
  ASSERT_TRUE(session.WaitForText("name?")) << session.Screen().Dump();
  session.SendKeys("abc\r");
  ASSERT_TRUE(session.WaitForText("wait")) << session.Screen().Dump();
  // The shell prints before it starts sleep; a Ctrl+C in between would be
  // caught by the shell alone and leave sleep running.
  session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 300);
  // The byte a terminal takes for Ctrl+C, which it turns into an interrupt for the command in its
  // foreground.
  session.SendKeys("\x03");
  EXPECT_EQ(session.Finish(20000), 1);
  // Searched in all the bytes sent, since the row of an early item can have scrolled off by the
  // end.
  EXPECT_NE(session.Bytes().find("[abc]"), std::string::npos) << session.Bytes();
  const std::string all = session.Screen().Dump();
  EXPECT_NE(all.find("NOT copied: MAIN\\CNAMES"), std::string::npos) << all;
  // The last item's message proves that the run went on after the interrupted copy.
  EXPECT_NE(all.find("Copied Directory list (DIR.LST) file to backup"), std::string::npos) << all;
}

}  // namespace
