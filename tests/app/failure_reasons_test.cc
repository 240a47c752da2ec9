// Why a run failed, as the operator reads it on standard error: one line
// for each item that was not backed up and for each stop, naming the file
// and its host path, a hint for the known traps, and nothing at all when
// everything worked.  Also --help and --version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Every backup run, in both runs and every output mode, with the real tools.
TEST(FailureReasonsTest, ARunInWhichEverythingWorkedWritesNothingToStandardError) {
  for (const char* archiver : {"ZIP", "ARJ", "PAK", "NONE"}) {
    for (const OutputModeCase& mode : kOutputModes) {
      SCOPED_TRACE(std::string(archiver) + " " + (mode.args.empty() ? "" : mode.args[0]));
      Board board(archiver);
      const ProgramResult result = RunProgram(board.Run(mode.args, ""));
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
      EXPECT_EQ(result.errors, "");
    }
  }
}

TEST(FailureReasonsTest, OnATerminalARunInWhichEverythingWorkedLeavesOnlyTheScreen) {
  Board board("ZIP");
  TerminalSession session(board.Run({}, ""));
  EXPECT_EQ(session.Finish(), 0);
  EXPECT_FALSE(Contains(session.Bytes(), "vaultix: ")) << session.Screen().Dump();
}

// A missing companion, in each run and output mode: one line naming it,
// its host path and dupekit's reason; the tool's words are not in the
// screen's stream, whatever the mode shows.
TEST(FailureReasonsTest, AFailedCopyIsOneLineWithTheFileItsHostPathAndTheToolsReason) {
  for (const char* archiver : {"ZIP", "NONE"}) {
    for (const OutputModeCase& mode : kOutputModes) {
      SCOPED_TRACE(std::string(archiver) + " " + (mode.args.empty() ? "" : mode.args[0]));
      Board board(archiver);
      unlink((board.dir / "MAIN/USERS.inf").c_str());
      const ProgramResult result = RunProgram(board.Run(mode.args, ""));
      EXPECT_EQ(result.exit_status, 1);
      const std::string host = board.dir / "MAIN/USERS.INF";
      EXPECT_EQ(result.errors, "vaultix: cannot copy MAIN\\USERS.inf (" + host +
                                   "): dupekit: cannot open " + host +
                                   ": No such file or directory\n");
      EXPECT_FALSE(Contains(result.output, "dupekit")) << result.output;
    }
  }
}

// What each kind of failed line says when its tool says nothing itself.
TEST(FailureReasonsTest, EachFailedLineNamesItsFileAndWhy) {
  struct Case {
    const char* name;
    const char* archiver;
    const char* cases;  // the interpreter's case arms
    std::vector<std::string> lines;
  } cases[] = {
      {"an archiver that says why",
       "ZIP",
       "pkzip\\ *BACKUP\\\\CNAMES\\ *) echo 'pkzip: the disk is on fire' >&2; exit 3 ;;",
       {"vaultix: cannot archive BACKUP\\CNAMES (@/BACKUP/CNAMES) into BACKUP\\" +
        TodaysDateStamp() + ": pkzip: the disk is on fire"}},
      {"an archiver word in lower case", "zip", "",
       std::vector<std::string>(10, "\" names no archiver (ZIP, ARJ, PAK or NONE, in capitals)")},
      {"a delete that leaves the copy",
       "ZIP",
       "del\\ *DLPATH*) exit 0 ;;",
       {"vaultix: cannot delete BACKUP\\DLPATH.LST (@/BACKUP/DLPATH.LST), left in the backup "
        "directory: the delete line ended without an error"}},
      {"a copy that says nothing and leaves nothing",
       "ZIP",
       "dupekit\\ *MAIN.PTH*) exit 0 ;;",
       {"vaultix: cannot copy MAIN\\MAIN.PTH (@/MAIN/MAIN.PTH): the copy line left no copy "
        "BACKUP\\MAIN.PTH (@/BACKUP/MAIN.PTH)"}},
      {"a copy whose command is not found",
       "NONE",
       "*dupekit\\ *DIR.LST*) exit 127 ;;",
       {"vaultix: cannot copy MAIN\\DIR.LST (@/MAIN/DIR.LST): the copy line's command was not "
        "found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(c.archiver);
    const ProgramResult result = RunProgram(board.Run({}, board.Interpreter(c.cases)));
    EXPECT_EQ(result.exit_status, 1) << result.output;
    const std::vector<std::string> lines = LinesOf(result.errors);
    ASSERT_EQ(lines.size(), c.lines.size()) << result.errors;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(Contains(lines[i], Replace(c.lines[i], "@", board.dir.path()))) << lines[i];
      EXPECT_TRUE(lines[i].starts_with("vaultix: ")) << lines[i];
    }
  }
}

// While the screen is drawn the tools' words stay off it, even with DISPLAY,
// which shows their output; the reasons follow the finished screen.
TEST(FailureReasonsTest, OnATerminalTheReasonsFollowTheScreenAndNeverCrossIt) {
  for (const char* word : {"", "DISPLAY"}) {
    SCOPED_TRACE(word);
    Board board("ZIP");
    unlink((board.dir / "MAIN/CNAMES.idx").c_str());
    std::vector<std::string> args;
    if (*word != '\0') args.push_back(word);
    TerminalSession session(board.Run(args, ""));
    EXPECT_EQ(session.Finish(), 1);
    const std::string& bytes = session.Bytes();
    const size_t product = bytes.rfind("product");  // the last line of the screen
    const size_t note = bytes.find("vaultix: cannot copy MAIN\\CNAMES.idx (");
    ASSERT_NE(product, std::string::npos);
    // The tool's words only inside the note, after the screen (blanks over
    // blanks are not sent, so its name is what is looked for).
    const size_t tool = bytes.find("dupekit:");
    EXPECT_TRUE(tool == std::string::npos || tool > product) << session.Screen().Dump();
    EXPECT_LE(Count(bytes, "dupekit:"), 1u) << session.Screen().Dump();
    EXPECT_NE(note, std::string::npos) << session.Screen().Dump();
    EXPECT_TRUE(note != std::string::npos && note > product);
    // Below every row the screen shows, its closing rule included, which
    // lies below where the run leaves the cursor.
    const ScreenShot shot = session.Screen();
    int note_row = 0, last_rule_row = 0, rule_rows = 0;
    for (int row = 1; row <= shot.rows; ++row) {
      if (shot.Row(row).starts_with("vaultix: cannot copy")) note_row = row;
      if (Contains(shot.Row(row), "\u2550")) {
        last_rule_row = row;
        ++rule_rows;
      }
    }
    EXPECT_EQ(rule_rows, 3) << shot.Dump();
    EXPECT_GT(note_row, last_rule_row) << shot.Dump();
  }
}

struct StopCase {
  const char* name;
  int exit_status;
  std::vector<std::string> lines;  // pieces of each line on standard error, in order
};

void ExpectLines(const ProgramResult& result, const StopCase& c, const std::string& board) {
  EXPECT_EQ(result.exit_status, c.exit_status) << result.errors;
  const std::vector<std::string> lines = LinesOf(result.errors);
  ASSERT_EQ(lines.size(), c.lines.size()) << result.errors;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("vaultix: ")) << lines[i];
    EXPECT_TRUE(Contains(lines[i], Replace(c.lines[i], "@", board))) << lines[i];
  }
}

TEST(FailureReasonsTest, EachStopNamesItsFileItsHostPathAndWhy) {
  const std::string kConvert = "sed -i 's/$/\\r/' vaultix.cfg";
  struct Case {
    StopCase stop;
    void (*arrange)(Board&);
    const char* comspec;  // nullptr: the board's own interpreter
  } cases[] = {
      {{"no configuration", 53, {"cannot open vaultix.cfg (@/vaultix.cfg): No such file"}},
       [](Board& b) { unlink((b.dir / "vaultix.cfg").c_str()); }},
      {{"lines that end in LF alone",
        62,
        {"vaultix.cfg (@/vaultix.cfg) ends after 1 entry; 13 are needed",
         "hint: its lines end in LF alone"}},
       [](Board& b) {
         std::string text;
         for (const std::string& entry : b.entries) text += entry + "\n";
         b.dir.Write("vaultix.cfg", text);
       }},
      {{"twelve entries", 62, {"vaultix.cfg (@/vaultix.cfg) ends after 12 entries"}},
       [](Board& b) {
         b.entries.pop_back();
         b.WriteConfig();
       }},
      {{"an event log in a directory that is not there",
        76,
        {"cannot open event log LOGS\\EVENTLOG.TXT (@/LOGS/EVENTLOG.TXT): No such file or "
         "directory; no record written"}},
       [](Board& b) {
         b.entries[6] = "LOGS\\EVENTLOG.TXT";
         b.WriteConfig();
       }},
      {{"an empty event log entry", 52, {"the event log entry is empty; no record written"}},
       [](Board& b) {
         b.entries[6] = "";
         b.WriteConfig();
       }},
      {{"a line longer than 124 characters", 5, {" characters, longer than 124: dupekit MAIN\\"}},
       [](Board& b) {
         b.entries[1] = "MAIN\\" + std::string(120, 'U');
         b.WriteConfig();
       }},
      {{"no interpreter", 5, {"cannot start the command interpreter @/none: No such file"}},
       [](Board&) {},
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop.name);
    Board board("ZIP");
    c.arrange(board);
    const std::string comspec =
        c.comspec != nullptr ? board.dir / c.comspec : board.Interpreter("", false);
    const ProgramResult result = RunProgram(board.Run({}, comspec));
    ExpectLines(result, c.stop, board.dir.path());
    if (c.stop.lines.size() == 2 && c.stop.exit_status == 62) {
      EXPECT_TRUE(Contains(result.errors, "entries end in CR LF or are separated by commas"));
      EXPECT_TRUE(Contains(result.errors, kConvert)) << result.errors;
    }
  }
}

// The board of the README's DOS paths example, run without the DOSDRIVES
// that maps its drive C, and with it but no backup directory.
TEST(FailureReasonsTest, CopiesThatAllFailForAKnownTrapGetAHint) {
  struct Case {
    const char* name;
    bool dos_drives;
    bool backup_dir;
    const char* hint;  // nullptr: none
  } cases[] = {
      {"drive C not mapped", false, true, "hint: no file was copied, and drive C: of C:\\PCB\\"},
      {"no backup directory", true, false,
       "hint: backup directory C:\\PCB\\BACKUP\\ (@/PCB/BACKUP) does not exist"},
      {"all well", true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    root.MakeDir("PCB");
    root.MakeDir("PCB/MAIN");
    if (c.backup_dir) root.MakeDir("PCB/BACKUP");
    for (const char* name : {"USERS", "USERS.inf", "USERS.ibk", "CNAMES", "CNAMES.idx",
                             "CNAMES.@@@", "CNAMES.add", "DLPATH.LST", "MAIN.PTH", "DIR.LST"}) {
      root.Write(std::string("PCB/MAIN/") + name, name);
    }
    root.Write("PCB/vaultix.cfg",
               ConfigText({"C:\\PCB\\BACKUP", "C:\\PCB\\MAIN\\USERS", "USERS", "ZIP", "CNAMES",
                           "C:\\PCB\\MAIN\\CNAMES", "C:\\PCB\\MAIN\\EVENTS.LOG", "DLPATH.LST",
                           "C:\\PCB\\MAIN\\DLPATH.LST", "MAIN.PTH", "C:\\PCB\\MAIN\\MAIN.PTH",
                           "DIR.LST", "C:\\PCB\\MAIN\\DIR.LST"}));
    const ProgramResult result = RunProgram(
        {.program = ProgramPath("vaultix"),
         .directory = root / "PCB",
         .env = {c.dos_drives ? "DOSDRIVES=C=" + root.path() : std::string("DOSDRIVES")}});
    if (c.hint == nullptr) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.errors, "");
      continue;
    }
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(Count(result.errors, "vaultix: cannot copy C:\\PCB\\MAIN\\"), 10u) << result.errors;
    EXPECT_EQ(Count(result.errors, "vaultix: hint: "), 1u) << result.errors;
    EXPECT_TRUE(Contains(result.errors, "vaultix: " + Replace(c.hint, "@", root.path())))
        << result.errors;
    if (!c.dos_drives) {
      EXPECT_TRUE(Contains(result.errors, "DOSDRIVES is not set")) << result.errors;
      EXPECT_TRUE(Contains(result.errors, "README: \"DOS paths and DOSDRIVES\""));
    }
  }
}

// As the whole command line only; with anything beside them they are a
// command word as before, and the run takes place.
TEST(FailureReasonsTest, HelpAndVersionAnswerWithoutARun) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // the start of standard output; nullptr: a run
  } cases[] = {
      {{"--help"}, "Usage: vaultix [DISPLAY | NODISPLAY | word]\n"},
      // The number as the banner shows it, "Vaultix v1.00".
      {{"--version"}, "vaultix (Vaultix) 1.00\n"},
      {{"--help", "DISPLAY"}, nullptr},
      {{"--HELP"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Board board("ZIP");
    const ProgramResult result = RunProgram(board.Run(c.args, board.Interpreter()));
    if (c.output == nullptr) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(board.Lines().size(), 30u);
      continue;
    }
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(board.Lines().empty());
    EXPECT_EQ(board.BackupFiles(), std::vector<std::string>{});
  }
}

// A tool's reason for failing goes to its standard error, where " > NUL"
// does not reach; its standard output stays empty.
TEST(FailureReasonsTest, TheToolsSayWhyTheyFailedOnStandardError) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"dupekit", {"MAIN/NONE", "BACKUP/NONE"}},
      {"pkzip", {"-ex", "BACKUP/day", "MAIN/NONE"}},
      {"arj", {"a", "BACKUP/day", "MAIN/NONE"}},
      {"pak", {"a", "BACKUP/day", "MAIN/NONE"}},
      {"vaultix-cmd", {"/X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    Board board("ZIP");
    const ProgramResult result =
        RunProgram({.program = ProgramPath(c.tool), .args = c.args, .directory = board.dir.path()});
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with(std::string(c.tool) + ": ")) << result.errors;
  }
}

}  // namespace
