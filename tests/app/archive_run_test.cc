// The archive run as a user meets it: the lines handed to the interpreter,
// the progress lines, the screen, the event log record and the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

namespace {

// {A} the archiver's command, {D} the DateStamp, {R} the Redirect.
const std::vector<std::string> kArchiveLines = {
    "dupekit MAIN\\USERS BACKUP\\USERS{R}",
    "{A}BACKUP\\{D} BACKUP\\USERS{R}",
    "del BACKUP\\USERS{R}",
    "dupekit MAIN\\USERS.inf BACKUP\\USERS.inf {R}",
    "{A}BACKUP\\{D} BACKUP\\USERS.inf{R}",
    "del BACKUP\\USERS.inf{R}",
    "dupekit MAIN\\USERS.ibk BACKUP\\USERS.ibk {R}",
    "{A}BACKUP\\{D} BACKUP\\USERS.ibk{R}",
    "del BACKUP\\USERS.ibk{R}",
    "dupekit MAIN\\CNAMES BACKUP\\CNAMES {R}",
    "{A}BACKUP\\{D} BACKUP\\CNAMES {R}",
    "del BACKUP\\CNAMES{R}",
    "dupekit MAIN\\CNAMES.idx BACKUP\\CNAMES.idx{R}",
    "{A}BACKUP\\{D} BACKUP\\CNAMES.idx {R}",
    "del BACKUP\\CNAMES.idx {R}",
    "dupekit MAIN\\CNAMES.@@@ BACKUP\\CNAMES.@@@{R}",
    "{A}BACKUP\\{D} BACKUP\\CNAMES.@@@ {R}",
    "del BACKUP\\CNAMES.@@@ {R}",
    "dupekit MAIN\\CNAMES.add BACKUP\\CNAMES.add {R}",
    "{A}BACKUP\\{D} BACKUP\\CNAMES.add {R}",
    "del BACKUP\\CNAMES.add{R}",
    "dupekit MAIN\\DLPATH.LST BACKUP\\DLPATH.LST {R}",
    "{A}BACKUP\\{D} BACKUP\\DLPATH.LST {R}",
    "del BACKUP\\DLPATH.LST {R}",
    "dupekit MAIN\\MAIN.PTH BACKUP\\MAIN.PTH {R}",
    "{A}BACKUP\\{D} BACKUP\\MAIN.PTH {R}",
    "del BACKUP\\MAIN.PTH {R}",
    "dupekit MAIN\\DIR.LST BACKUP\\DIR.LST {R}",
    "{A}BACKUP\\{D} BACKUP\\DIR.LST {R}",
    "del BACKUP\\DIR.LST {R}",
};

// Fills the placeholders of the thirty templates. The results are compared exactly, so the uneven
// spaces before {R} count: with " > NUL", "del BACKUP\\CNAMES{R}" gets one space before the sign,
// but "del BACKUP\\CNAMES.idx {R}" gets two. The archiver's command has to bring its own trailing
// space.
std::vector<std::string> ExpectedLines(const std::string& archiver_command,
                                       const std::string& redirect, const std::string& stamp) {
  std::vector<std::string> lines;
  for (const std::string& line : kArchiveLines) {
    lines.push_back(
        Replace(Replace(Replace(line, "{A}", archiver_command), "{D}", stamp), "{R}", redirect));
  }
  return lines;
}

// Three lines of 60 characters, each with CR LF, make 3 * 62 = 186 bytes: the whole of a 249-byte
// record after its first 63.
const std::string kAllArchived =
    "      Archived all User and Cnames files to backup          \r\n"
    "      Archived Dlpath, Dir.lst & main.pth files to backup   \r\n" +
    std::string(60, ' ') + "\r\n";

// The lines that the run printed after its frame, without their CR LF.  In
// a file the frame's characters run on from line to line; the first line
// end after them is the fit rule's or item 1's empty line.
std::vector<std::string> LinesAfterFrame(const std::string& output) {
  std::vector<std::string> lines;
  // in_frame is set by the title row, after_frame by a later line made up only of frame
  // characters; neither that line nor anything before it is returned. The first line collected
  // clears in_frame, so a later line of the same characters is kept as output and not taken for
  // the frame. Text after the last CR LF is dropped.
  bool in_frame = false, after_frame = false;
  for (size_t at = 0, end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = output.substr(at, end - at);
    if (line.starts_with("       Files will be backed up")) {
      in_frame = true;
    } else if (in_frame && !line.empty() &&
               line.find_first_not_of("\xBA\xC8\xBC\xCD") == std::string::npos) {
      after_frame = true;
    } else if (after_frame) {
      in_frame = false;
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(ArchiveRunTest, ThirtyLinesForEachArchiverInEveryOutputMode) {
  const struct {
    const char* archiver;
    const char* command;
  } archivers[] = {{"ZIP", "pkzip -ex "}, {"ARJ", "arj a "}, {"PAK", "pak a "}};
  for (const auto& archiver : archivers) {
    // Each pair of archiver and output mode gets a board of its own, so the lines, the backup
    // directory and the event log hold one run only.
    for (const OutputModeCase& mode : kOutputModes) {
      SCOPED_TRACE(std::string(archiver.archiver) + " " +
                   (mode.args.empty() ? "no word" : mode.args[0]));
      Board board(archiver.archiver);
      const std::string stamp = TodaysDateStamp();
      const ProgramResult result = RunProgram(board.Run(mode.args, board.Interpreter()));
      EXPECT_EQ(result.exit_status, 0) << result.output;
      EXPECT_EQ(board.Lines(), ExpectedLines(archiver.command, mode.redirect, stamp));
      // Every loose copy was deleted again, and the board's interpreter leaves no archive behind;
      // the test that runs the real archivers finds one here.
      EXPECT_EQ(board.BackupFiles(), std::vector<std::string>{});
      const std::string log = board.dir.Read("EVENTLOG.TXT");
      // The size is asserted first, because substr throws when the log is shorter than the 63
      // bytes skipped below.
      ASSERT_EQ(log.size(), 249u);
      EXPECT_EQ(log.substr(63), kAllArchived);
    }
  }
}

TEST(ArchiveRunTest, ProgressLinesOnlyWithoutACommandWord) {
  // Three lines for each of the ten files, in the order of the command lines, with an empty line
  // between the groups and none after the last. {D} is filled in for each run, as in the command
  // lines.
  const std::vector<std::string> progress = {
      "         Now copying User file to back up directory BACKUP\\",
      "             Now archiving User file to BACKUP\\{D}",
      "                 Deleting the backup BACKUP\\USERS",
      "",
      "              Now copying User.inf file to backup directory",
      "            Now archiving User.inf file to BACKUP\\{D}",
      "                Deleting the backup BACKUP\\USERS.inf",
      "",
      "               Now copying User.ibk file to backup directory",
      "            Now archiving User.ibk file to BACKUP\\{D}",
      "                Deleting the backup BACKUP\\USERS.ibk ",
      "",
      "                Now copying Cnames file to backup directory",
      "              Now archiving Cnames file to BACKUP\\{D}",
      "                  Deleting the backup BACKUP\\CNAMES ",
      "",
      "               Now copying Cnames.idx file to backup directory",
      "             Now archiving Cnames.idx file to BACKUP\\{D}",
      "                  Deleting the backup BACKUP\\CNAMES.idx ",
      "",
      "               Now copying Cnames.@@@ file to backup directory",
      "             Now archiving Cnames.@@@ file to BACKUP\\{D}",
      "                 Deleting the backup BACKUP\\CNAMES.@@@ ",
      "",
      "               Now copying Cnames.add file to backup directory",
      "             Now archiving Cnames.add file to BACKUP\\{D}",
      "                 Deleting the backup BACKUP\\CNAMES.add ",
      "",
      "               Now copying Dlpath.lst file to backup directory",
      "                Now archiving Dlpath.lst file to BACKUP\\{D}",
      "                     Deleting the backup BACKUP\\DLPATH.LST ",
      "",
      "                 Now copying MAIN.PTH file to backup directory",
      "                Now archiving MAIN.PTH file to BACKUP\\{D}",
      "                     Deleting the backup BACKUP\\MAIN.PTH ",
      "",
      "             Now copying MAIN\\DIR.LST file to backup directory",
      "                Now archiving DIR.LST file to BACKUP\\{D}",
      "                     Deleting the backup BACKUP\\DIR.LST ",
  };
  const std::vector<std::string> closing = {
      "", "",
      "", "                  All user files successfully backed up",
      "", "                      Thanks for using this utility",
      "", "                             A NORVEX product",
  };
  for (const OutputModeCase& mode : kOutputModes) {
    SCOPED_TRACE(mode.args.empty() ? "no word" : mode.args[0]);
    Board board("ZIP");
    const std::string stamp = TodaysDateStamp();
    const ProgramResult result = RunProgram(board.Run(mode.args, board.Interpreter()));
    std::vector<std::string> expected;
    if (mode.args.empty()) {
      for (const std::string& line : progress) expected.push_back(Replace(line, "{D}", stamp));
    } else {
      // With a command word the progress texts are gone, but the empty lines between the ten items
      // remain.
      expected.assign(8, "");  // the ninth ended the frame's line
    }
    // The closing is the same in each mode. The whole list is compared, so one empty line too many
    // or too few fails as well.
    expected.insert(expected.end(), closing.begin(), closing.end());
    EXPECT_EQ(LinesAfterFrame(result.output), expected);
  }
}

TEST(ArchiveRunTest, LineOf124CharactersRunsAndOf125StopsTheRun) {
  // DIR.LST's copy line: 30 characters around a source of 94 ("." parts
  // lengthen the path and name the same file).
  std::string source = "MAIN\\";
  // 5 characters for "MAIN\\", 41 * 2 = 82 for the parts added here and 7 for "DIR.LST" make the
  // 94 asserted below.
  for (int i = 0; i < 41; ++i) source += ".\\";
  source += "DIR.LST";
  ASSERT_EQ(source.size(), 94u);

  Board fits("ZIP");
  // Entry 12 of the configuration is the path of DIR.LST, the last of the ten files, so the nine
  // items before it run as usual.
  fits.entries[12] = source;
  fits.WriteConfig();
  ProgramResult result = RunProgram(fits.Run({}, fits.Interpreter()));
  EXPECT_EQ(result.exit_status, 0) << result.output;
  ASSERT_EQ(fits.Lines().size(), 30u);
  // Nine items of three lines come first, so index 27 is the copy line of the tenth. Its length is
  // 8 for "dupekit ", 94 for the source, 15 for " BACKUP\\DIR.LST" and 7 for a space and " > NUL",
  // together 124.
  EXPECT_EQ(fits.Lines()[27].size(), 124u);

  Board too_long("ZIP");
  too_long.entries[12] = "MAIN\\." + source.substr(4);
  too_long.WriteConfig();
  result = RunProgram(too_long.Run({}, too_long.Interpreter()));
  // A stopped run exits with the number of its error: 5 is kIllegalFunctionCall, whose message is
  // looked for next.
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_NE(result.output.find("\r\nIllegal function call in module VAULTIX "), std::string::npos)
      << result.output;
  // The nine items before DIR.LST ran in full, 9 * 3 = 27 lines, and the line that was too long
  // never reached the interpreter. The stop comes before the closing lines and the event log, so
  // neither may appear.
  EXPECT_EQ(too_long.Lines().size(), 27u);
  EXPECT_EQ(result.output.find("Thanks for using"), std::string::npos);
  EXPECT_FALSE(too_long.dir.Exists("EVENTLOG.TXT"));
}

TEST(ArchiveRunTest, ComspecNamingNoProgramStopsTheRun) {
  Board board("ZIP");
  // The path names nothing in the board's directory, so already the first command cannot be
  // started.
  const ProgramResult result = RunProgram(board.Run({}, board.dir / "no-such-program"));
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_NE(result.output.find("\r\nIllegal function call in module VAULTIX "), std::string::npos)
      << result.output;
  // The stop must come before the first archive step, or a run without an interpreter would seem
  // to get further than it did.
  EXPECT_EQ(result.output.find("Now archiving"), std::string::npos);
}

TEST(ArchiveRunTest, EventLogThatCannotBeOpenedStopsAfterAllItems) {
  const struct {
    const char* event_log;
    // Both the run-time error number and the exit status expected, as a stopped run ends with its
    // error's number.
    int error;
    const char* message;
  } cases[] = {
      {"", 52, "Bad file name or number"},
      {"NODIR\\EVENTS.LOG", 76, "Path not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Board board("ZIP");
    // Entry 6 is the path of the event log. An empty one is a bad file name; the other lies in a
    // directory that does not exist.
    board.entries[6] = c.event_log;
    board.WriteConfig();
    const ProgramResult result = RunProgram(board.Run({}, board.Interpreter()));
    EXPECT_EQ(result.exit_status, c.error);
    // All thirty lines ran, so the log is opened only after the last item: the files are backed up
    // although the run ends in an error and without its closing lines.
    EXPECT_EQ(board.Lines().size(), 30u);
    EXPECT_NE(result.output.find(std::string("\r\n") + c.message + " in module VAULTIX "),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Thanks for using"), std::string::npos);
    // The run must not create the directory that the path lacks.
    EXPECT_FALSE(board.dir.Exists("NODIR"));
  }
}

// A failure is reported as one: the progress, the closing lines, the record
// and the exit status say so, and no step runs that would lose the only
// fresh copy.
TEST(ArchiveRunTest, FailedItemsAreNamedAndTheirCopiesKept) {
  const struct {
    const char* name;
    // Branches for the shell case statement of the board's interpreter: the pattern picks command
    // lines, the branch sets their exit status. Empty when the interpreter is to behave as usual.
    const char* cases;                 // interpreter behaviour
    // Null when MAIN stays complete.
    const char* missing;               // source file removed from MAIN
    // Written with {D} for the date, which is filled in before the lines are struck from the
    // expected list.
    std::vector<std::string> not_run;  // lines of the 30 that must not run
    // In the order that BackupFiles returns, not that of the items: DIR.LST comes before
    // USERS.INF. The names are in capitals even where the command line has "USERS.inf".
    std::vector<std::string> kept;     // loose copies left in BACKUP
    const char* progress;              // shown where the step failed
    // Only the names; the heading above them and the closing lines below are the same for each
    // case and are added in the loop.
    std::vector<std::string> screen;   // the failure list on screen
    const char* line2;                 // the record's lines 2 and 3
    const char* line3;
  } cases[] = {
      {"missing source",
       "",
       "CNAMES.idx",
       {"pkzip -ex BACKUP\\{D} BACKUP\\CNAMES.idx  > NUL", "del BACKUP\\CNAMES.idx  > NUL"},
       {},
       "               Copy failed, this file was not archived",
       {"      Cnames .idx"},
       "      Not archived: Cnames .idx",
       "      Archived Dlpath, Dir.lst & main.pth files to backup   "},
      {"archiver fails",
       "pkzip\\ *USERS.inf*|pkzip\\ *DIR.LST*) exit 2 ;;",
       nullptr,
       {"del BACKUP\\USERS.inf > NUL", "del BACKUP\\DIR.LST  > NUL"},
       {"DIR.LST", "USERS.INF"},
       "            Archiving failed, copy kept in backup directory",
       {"      User .inf", "      Dir.lst"},
       "      Not archived: User .inf",
       "      Not archived: Dir.lst"},
      {"copy reports failure",
       "dupekit\\ *USERS\\ *|dupekit\\ *MAIN.PTH*) exit 1 ;;",
       nullptr,
       {"pkzip -ex BACKUP\\{D} BACKUP\\USERS > NUL", "del BACKUP\\USERS > NUL",
        "pkzip -ex BACKUP\\{D} BACKUP\\MAIN.PTH  > NUL", "del BACKUP\\MAIN.PTH  > NUL"},
       {},
       "               Copy failed, this file was not archived",
       {"      User file", "      main.pth"},
       "      Not archived: User file",
       "      Not archived: main.pth"},
      {"delete leaves the copy",
       "del\\ BACKUP\\\\CNAMES\\ *) exit 0 ;;",
       nullptr,
       {},
       {"CNAMES"},
       "              Delete failed, copy left in backup directory",
       {"      Cnames file"},
       "      Archived all User and Cnames files to backup          ",
       "      Archived Dlpath, Dir.lst & main.pth files to backup   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    if (c.missing != nullptr) std::remove((board.dir / "MAIN/" + c.missing).c_str());
    const std::string stamp = TodaysDateStamp();
    const ProgramResult result = RunProgram(board.Run({}, board.Interpreter(c.cases)));
    // 1 stands for a run that reached its end with failed items, unlike the error numbers of a run
    // that stopped. The delete case ends this way too: its command exits with 0, but the copy is
    // still there, while the record rightly says that everything was archived.
    EXPECT_EQ(result.exit_status, 1);

    std::vector<std::string> expected = ExpectedLines("pkzip -ex ", " > NUL", stamp);
    // A failed copy cancels the archive and delete lines of its item, a failed archive only the
    // delete, so the copy stays. The failing line itself remains in the list, as it was handed
    // over, and the other items run in full.
    for (const std::string& line : c.not_run) std::erase(expected, Replace(line, "{D}", stamp));
    EXPECT_EQ(board.Lines(), expected);
    EXPECT_EQ(board.BackupFiles(), c.kept);

    const std::vector<std::string> shown = LinesAfterFrame(result.output);
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.progress), shown.end());
    std::vector<std::string> closing = {"                  Backup INCOMPLETE, these files failed:"};
    closing.insert(closing.end(), c.screen.begin(), c.screen.end());
    closing.insert(closing.end(), {"", "                      Thanks for using this utility", "",
                                   "                             A NORVEX product"});
    // Without this check a short output would put the start of the range below before the first
    // line.
    ASSERT_GE(shown.size(), closing.size());
    EXPECT_EQ(std::vector<std::string>(shown.end() - closing.size(), shown.end()), closing);
    // The word belongs to the closing of a complete run and must not appear beside the list of
    // failures.
    EXPECT_EQ(result.output.find("successfully"), std::string::npos);

    const std::string log = board.dir.Read("EVENTLOG.TXT");
    ASSERT_EQ(log.size(), 249u);
    // The record's lines have a fixed width, so each text is padded with spaces to 60: "      Not
    // archived: main.pth" has 28 characters and gets 32 more. The third line is blank.
    EXPECT_EQ(log.substr(63), std::string(c.line2) + std::string(60 - strlen(c.line2), ' ') +
                                  "\r\n" + c.line3 + std::string(60 - strlen(c.line3), ' ') +
                                  "\r\n" + std::string(60, ' ') + "\r\n");
  }
}

// No COMSPEC and no \COMMAND.COM: the interpreter beside the program runs
// the real copy command and archivers.
TEST(ArchiveRunTest, WithoutComspecTheOwnInterpreterFillsTheDaysArchive) {
  const struct {
    const char* archiver;
    const char* extension;
  } archivers[] = {{"ZIP", ".ZIP"}, {"ARJ", ".ARJ"}, {"PAK", ".PAK"}};
  for (const auto& archiver : archivers) {
    SCOPED_TRACE(archiver.archiver);
    Board board(archiver.archiver);
    const std::string stamp = TodaysDateStamp();
    const ProgramResult result = RunProgram(board.Run({}, ""));
    EXPECT_EQ(result.exit_status, 0) << result.output;
    const std::string archive = stamp + archiver.extension;
    // The day's archive is the only file left, so the loose copies were deleted after they went
    // in.
    EXPECT_EQ(board.BackupFiles(), std::vector<std::string>{archive});
    EXPECT_EQ(board.dir.Read("EVENTLOG.TXT").substr(63), kAllArchived);
    // unzip reads ZIP archives only; for the other two the name of the archive and the record are
    // what is checked.
    if (std::string(archiver.archiver) != "ZIP") continue;
    const ProgramResult listing =
        RunProgram({.program = "/usr/bin/unzip", .args = {"-Z1", board.dir / "BACKUP/" + archive}});
    // The members are in the order of the items and in capitals, whatever case the command lines
    // use.
    EXPECT_EQ(listing.output,
              "USERS\nUSERS.INF\nUSERS.IBK\nCNAMES\nCNAMES.IDX\nCNAMES.@@@\nCNAMES.ADD\n"
              "DLPATH.LST\nMAIN.PTH\nDIR.LST\n");
  }
}

// An archiver word that names no archiver leaves the archive lines without
// a program: they fail, and every loose copy stays as the backup.
TEST(ArchiveRunTest, UnknownArchiverKeepsEveryCopyAndSaysNothingWasArchived) {
  // The configured word is matched with its case: "ZIP" selects an archiver in the tests above,
  // "zip" selects none.
  Board board("zip");
  const ProgramResult result = RunProgram(board.Run({}, ""));
  EXPECT_EQ(result.exit_status, 1);
  // All ten copies were made and none was deleted, since the delete step of an item runs only
  // after its archive step succeeded.
  EXPECT_EQ(board.BackupFiles(), (std::vector<std::string>{
                                     "CNAMES", "CNAMES.@@@", "CNAMES.ADD", "CNAMES.IDX", "DIR.LST",
                                     "DLPATH.LST", "MAIN.PTH", "USERS", "USERS.IBK", "USERS.INF"}));
  const std::string log = board.dir.Read("EVENTLOG.TXT");
  ASSERT_EQ(log.size(), 249u);
  // When a whole group fails, the record names the group and not each file, unlike the single
  // names expected for one failed item.
  const std::string line2 = "      Not archived: all User files, all Cnames files";
  const std::string line3 = "      Not archived: Dlpath, main.pth, Dir.lst";
  // 124 characters from 63 on are the two lines of 60 with their CR LF, 2 * 62; the line after
  // them is not compared.
  EXPECT_EQ(log.substr(63, 124), line2 + std::string(60 - line2.size(), ' ') + "\r\n" + line3 +
                                     std::string(60 - line3.size(), ' ') + "\r\n");
  const std::vector<std::string> shown = LinesAfterFrame(result.output);
  ASSERT_GE(shown.size(), 7u);
  // The last seven lines are the heading, two lines of failures and four closing lines, two of
  // them empty. Leaving off the last four compares the heading and the failures.
  EXPECT_EQ(std::vector<std::string>(shown.end() - 7, shown.end() - 4),
            (std::vector<std::string>{"                  Backup INCOMPLETE, these files failed:",
                                      "      all User files, all Cnames files",
                                      "      Dlpath, main.pth, Dir.lst"}));
}

TEST(ArchiveRunTest, ScreenAfterTheRun) {
  Board board("ZIP");
  const std::string stamp = TodaysDateStamp();
  // Runs the program on a terminal instead of into a file, so cursor movements and colours take
  // effect and the result can be read cell by cell.
  TerminalSession session(board.Run({}, board.Interpreter()));
  // The program has to end before the screen is taken, or the picture could be of a run still
  // under way.
  EXPECT_EQ(session.Finish(), 0);
  const ScreenShot shot = session.Screen();
  std::string double_line;
  // Counted in columns, not bytes: the sign takes three bytes in UTF-8, so the text is built by
  // repetition and not by a fill count. With a corner on each side the frame spans columns 2 to
  // 78.
  for (int i = 0; i < 75; ++i) double_line += "═";
  // The run has no command word, so it prints progress lines, yet none of them is left at the end:
  // rows 11 to 13 are empty and the closing starts in row 14.
  const std::vector<std::string> rows = {
      "",
      std::string(31, ' ') + "Vaultix v1.00",
      "",
      std::string(19, ' ') + "PCBoard Essential Files Backup Utility",
      "",
      std::string(33, ' ') + "by Norvex",
      "",
      " ╔" + double_line + "╗",
      " ║       Files will be backed up using todays date as file name: " + stamp + "    ║",
      " ╚" + double_line + "╝",
      "",
      "",
      "",
      "                  All user files successfully backed up",
      "",
      "                      Thanks for using this utility",
      "",
      "                             A NORVEX product",
      "",
      "═══" + double_line,
      "",
      "",
      "",
      "",
      "",
  };
  for (int row = 1; row <= 25; ++row) {
    // Rows are counted from 1 on the screen and from 0 in the list.
    EXPECT_EQ(shot.Row(row), rows[row - 1]) << "row " << row << "\n" << shot.Dump();
  }
  // Each place is picked at an edge. In row 9 the date begins in column 66, after 9 columns of
  // margin and frame and 56 of text, and is 8 characters long: columns 65 and 78 have the frame's
  // colour, 66 and 73 the date's own. Rows 14, 16 and 18 are probed at the first letter of their
  // text.
  const struct {
    int row, column, foreground;
  } colours[] = {{8, 2, 3},  {9, 2, 3},  {9, 3, 3},   {9, 65, 3},   {9, 66, 15}, {9, 73, 15},
                 {9, 78, 3}, {10, 2, 3}, {20, 78, 3}, {14, 19, 15}, {16, 23, 7}, {18, 30, 14}};
  for (const auto& c : colours) {
    const ScreenCell& cell = shot.cells[c.row - 1][c.column - 1];
    // The table holds the program's colour numbers, which TerminalColourOf converts to those that
    // the terminal reports.
    EXPECT_EQ(cell.foreground, TerminalColourOf(c.foreground))
        << "row " << c.row << " column " << c.column;
    EXPECT_EQ(cell.background, 0) << "row " << c.row << " column " << c.column;
  }
}

}  // namespace
