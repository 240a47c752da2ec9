// vaultix --check, as a sysop runs it before the first night: it says what
// a run would find, and runs nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "tests/app/board_fixture.h"
#include "tests/support/foreign_lock.h"

namespace {

// What one --check leaves for a test to judge: the program's own result, and two flags read from
// the board's directory once it has ended. A check that only looks leaves both flags false.
struct Checked {
  ProgramResult result;
  bool ran_a_line;
  bool wrote;
};

// Runs --check as the only argument, with the recording interpreter, so that a line handed over by
// mistake would show. The entries in env go after those that board.Run has already set.
Checked Check(Board& board, const std::vector<std::string>& env = {}) {
  ProgramRun run = board.Run({"--check"}, board.Interpreter());
  run.env.insert(run.env.end(), env.begin(), env.end());
  // The program has to end before the flags are read, so they start false here and are filled in
  // from the files below.
  Checked checked{RunProgram(run), false, false};
  checked.ran_a_line = board.dir.Exists("LOG");
  // Either trace counts as a write: an event log, or even one file in the backup directory.
  checked.wrote = board.dir.Exists("EVENTLOG.TXT") || !board.BackupFiles().empty();
  return checked;
}

// The line that holds the text, and the one after it.
std::string LinesAt(const std::string& output, const std::string& text) {
  // For the output "a\nb x\nc\nd" and the text "x", at is 4, first_end 5, second_end 7 and start
  // 1, so the result is the five characters "b x\nc".
  const size_t at = output.find(text);
  // An empty result makes the caller's own search fail, which then prints the whole output.
  if (at == std::string::npos) return "";
  const size_t first_end = output.find('\n', at);
  const size_t second_end = output.find('\n', first_end + 1);
  const size_t start = output.rfind('\n', at);
  // When the text stands on the very first line, start is npos and start + 1 wraps to 0, so the
  // length is simply second_end.
  return output.substr(start == std::string::npos ? 0 : start + 1, second_end == std::string::npos
                                                                       ? std::string::npos
                                                                       : second_end - (start + 1));
}

TEST(CheckTest, AReadyBoardIsShownEntryByEntryAndNothingRuns) {
  Board board("ZIP");
  const Checked checked = Check(board);
  const std::string& out = checked.result.output;
  EXPECT_EQ(checked.result.exit_status, 0) << out << checked.result.errors;
  EXPECT_FALSE(checked.ran_a_line);
  EXPECT_FALSE(checked.wrote);
  // The listing counts entries from 1, while Board::entries counts from 0: UserFile, number 2
  // here, is the entries[1] that a case further down changes.
  EXPECT_NE(out.find("   2 UserFile           \"MAIN\\USERS\""), std::string::npos) << out;
  EXPECT_NE(out.find("  13 DirListFile        \"MAIN\\DIR.LST\""), std::string::npos) << out;
  // The finding may stand on the line after the name, so both lines are searched. The / binds
  // tighter than the +, so the path is joined before the text is added.
  EXPECT_NE(LinesAt(out, "Backup directory BACKUP\\")
                .find(board.dir / "BACKUP" + ": a directory, writable"),
            std::string::npos)
      << out;
  EXPECT_NE(
      LinesAt(out, "  MAIN\\USERS.inf").find(board.dir / "MAIN/USERS.inf" + ": exists, readable"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Interpreter " + board.dir / "interpreter.sh"), std::string::npos) << out;
  EXPECT_NE(out.find("Ready:"), std::string::npos) << out;
}

// Each case puts one fault on a fresh board, so the message and the exit status can only come from
// that fault.
TEST(CheckTest, EachFaultIsNamedAndFailsTheCheck) {
  const struct {
    // More than a label: the loop looks for the word "interpreter" in it to choose the expected
    // exit status, so rewording a case can change what it expects.
    const char* fault;
    std::function<void(Board&)> make;
    std::string says;                  // in the output, or on standard error
    const char* drives = nullptr;      // DOSDRIVES, when not the board's own drive C
    const char* never_says = nullptr;  // a hint that would mislead
  } cases[] = {
      {"a file missing", [](Board& b) { unlink((b.dir / "MAIN/CNAMES.idx").c_str()); },
       "CNAMES.IDX: missing"},
      {"a file DOS sees twice", [](Board& b) { b.dir.Write("MAIN/users.INF", "other"); },
       "ambiguous: USERS.INF in "},
      {"no backup directory", [](Board& b) { rmdir((b.dir / "BACKUP").c_str()); },
       "does not exist, and vaultix never makes it: mkdir -p"},
      {"an archiver in lower case",
       [](Board& b) {
         // A change to entries reaches the program only through WriteConfig, which therefore has
         // to follow it.
         b.entries[3] = "zip";
         b.WriteConfig();
       },
       "Archiver \"zip\" is none of ZIP, ARJ, PAK or NONE"},
      {"a drive DOSDRIVES leaves out",
       [](Board& b) {
         b.entries[1] = "D:\\MAIN\\USERS";
         b.WriteConfig();
       },
       "drive D: of D:\\MAIN\\USERS is not mapped"},
      {"DOSDRIVES left from another board", [](Board&) {},
       "lies on no drive that DOSDRIVES=C=/srv/another/PCB maps, so BACKUP\\ is taken on drive C:",
       "C=/srv/another/PCB", "mkdir -p"},
      {"an interpreter others can write", [](Board& b) { chmod(b.Interpreter().c_str(), 0777); },
       "passed over the command interpreter"},
      {"no vaultix.cfg", [](Board& b) { unlink((b.dir / "vaultix.cfg").c_str()); },
       "vaultix: cannot open vaultix.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Board board("ARJ");
    c.make(board);
    // No interpreter is named here, because the case may have made its own. COMSPEC is added
    // below, once the script is sure to exist.
    ProgramRun run = board.Run({"--check"}, "");
    // The interpreter the case may have made, else a recording one.
    if (!board.dir.Exists("interpreter.sh")) board.Interpreter();
    run.env.push_back("COMSPEC=" + board.dir / "interpreter.sh");
    if (c.drives != nullptr) run.env.push_back(std::string("DOSDRIVES=") + c.drives);
    const ProgramResult result = RunProgram(run);
    if (c.never_says != nullptr) {
      EXPECT_EQ((result.output + result.errors).find(c.never_says), std::string::npos)
          << result.output << result.errors;
    }
    // Passing over the interpreter is reported but does not fail the check, so that case alone
    // expects 0 and the others 1.
    const bool interpreter_case = std::string(c.fault).find("interpreter") != std::string::npos;
    EXPECT_EQ(result.exit_status, interpreter_case ? 0 : 1) << result.output << result.errors;
    EXPECT_NE((result.output + result.errors).find(c.says), std::string::npos)
        << result.output << result.errors;
    EXPECT_FALSE(board.dir.Exists("LOG")) << "no line runs";
    EXPECT_FALSE(board.dir.Exists("EVENTLOG.TXT")) << "no record";
  }
}

// Makes the board's entry at index hold value.
std::function<void(Board&)> WithEntry(size_t index, std::string value) {
  // Both values are captured by copy, since the function is kept in the case table and called long
  // after WithEntry has returned.
  return [index, value](Board& b) {
    b.entries[index] = value;
    b.WriteConfig();
  };
}

// --check and a real run in the same place, side by side: Ready exactly
// when the run backs everything up, and for each stop the run makes a
// problem named, so that the two never tell different stories.
TEST(CheckTest, ItFindsEveryStopTheRunMakes) {
  const struct {
    const char* fault;
    std::function<void(Board&)> make;
    std::string comspec;         // relative to the board; empty: a recording interpreter
    int run_status;              // what the real run ends with
    std::string says;            // in the check's output, or on its standard error
    const char* held = nullptr;  // what another program holds locked; both wait no time
  } cases[] = {
      {"nothing wrong", [](Board&) {}, "", 0, "Ready:"},
      {"COMSPEC naming no program", [](Board&) {}, "NOWHERE/COMMAND.COM", 5, "cannot be started"},
      {"COMSPEC naming a directory", [](Board&) {}, "MAIN", 5, "cannot be started"},
      {"no vaultix.cfg", [](Board& b) { unlink((b.dir / "vaultix.cfg").c_str()); }, "", 53,
       "cannot open vaultix.cfg"},
      {"twelve entries",
       [](Board& b) {
         // The last entry is number 13, so dropping it leaves the twelve that the case is named
         // for.
         b.entries.pop_back();
         b.WriteConfig();
       },
       "", 62, "vaultix.cfg"},
      {"a backup name that makes a line too long", WithEntry(11, std::string(120, 'D')), "", 5,
       "longer than 124"},
      {"an empty event log entry", WithEntry(6, ""), "", 52, "Event log"},
      {"an event log on a drive DOSDRIVES leaves out", WithEntry(6, "Q:\\EVENTLOG.TXT"), "", 68,
       "Q:"},
      {"a backup directory on a drive DOSDRIVES leaves out", WithEntry(0, "Q:\\BACKUP"), "", 1,
       "Q:"},
      {"a file missing", [](Board& b) { unlink((b.dir / "MAIN/DIR.LST").c_str()); }, "", 1,
       "DIR.LST: missing"},
      {"an event log that is a directory", WithEntry(6, "MAIN"), "", 75,
       "not a file the run can append to"},
      {"another run in the backup directory", [](Board&) {}, "", 70, "in use by another run",
       "BACKUP"},
      {"an event log another program holds locked",
       [](Board& b) { b.dir.Write("EVENTLOG.TXT", ""); }, "", 70, "locked by another program",
       "EVENTLOG.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Index 0 holds the check and index 1 the real run, in the order of the argument lists below.
    std::vector<ProgramResult> results;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
      // The check and the run each get a board of their own with the same fault, so neither sees
      // what the other left.
      Board board("ZIP");
      c.make(board);
      // A relative name such as "MAIN" becomes a path inside this board, here its directory, which
      // cannot be run as a program.
      const std::string comspec = c.comspec.empty() ? board.Interpreter() : board.dir / c.comspec;
      ProgramRun run = board.Run(args, comspec);
      run.env.push_back("VAULTIX_LOCK_WAIT=0");
      // Declared outside the if so that the lock object lives until RunProgram has returned.
      std::optional<ForeignLock> lock;
      if (c.held != nullptr) {
        lock.emplace(board.dir / c.held, ForeignLockKind::kFlock);
        ASSERT_TRUE(lock->locked());
      }
      results.push_back(RunProgram(run));
    }
    const ProgramResult& check = results[0];
    const ProgramResult& run = results[1];
    EXPECT_EQ(run.exit_status, c.run_status) << run.errors;
    // The run has a status for each kind of stop, the check only 0 or 1: a run that ends with 70
    // pairs with a check that ends with 1.
    EXPECT_EQ(check.exit_status, c.run_status == 0 ? 0 : 1) << check.output << check.errors;
    EXPECT_NE((check.output + check.errors).find(c.says), std::string::npos)
        << check.output << check.errors;
  }
}

// --check only as the whole command line; -h and the rest stay command words.
TEST(CheckTest, HelpNamesItAndOtherWordsStillBackUp) {
  Board board("ZIP");
  const ProgramResult help = RunProgram(board.Run({"--help"}, ""));
  EXPECT_NE(help.output.find("vaultix --check"), std::string::npos) << help.output;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--check", "DISPLAY"}}) {
    // A fresh board for each command line, so that lines recorded for "-h" cannot pass for lines
    // of the next one.
    Board run_board("ZIP");
    const ProgramResult run = RunProgram(run_board.Run(args, run_board.Interpreter()));
    EXPECT_FALSE(run_board.Lines().empty()) << args[0] << " runs the backup";
  }
}

}  // namespace
