// vaultix --check, as a sysop runs it before the first night: it says what
// a run would find, and runs nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/app/board_fixture.h"

namespace {

struct Checked {
  ProgramResult result;
  bool ran_a_line;
  bool wrote;
};

Checked Check(Board& board, const std::vector<std::string>& env = {}) {
  ProgramRun run = board.Run({"--check"}, board.Interpreter());
  run.env.insert(run.env.end(), env.begin(), env.end());
  Checked checked{RunProgram(run), false, false};
  checked.ran_a_line = board.dir.Exists("LOG");
  checked.wrote = board.dir.Exists("EVENTLOG.TXT") || !board.BackupFiles().empty();
  return checked;
}

// The line that holds the text, and the one after it.
std::string LinesAt(const std::string& output, const std::string& text) {
  const size_t at = output.find(text);
  if (at == std::string::npos) return "";
  const size_t first_end = output.find('\n', at);
  const size_t second_end = output.find('\n', first_end + 1);
  const size_t start = output.rfind('\n', at);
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
  EXPECT_NE(out.find("   2 UserFile           \"MAIN\\USERS\""), std::string::npos) << out;
  EXPECT_NE(out.find("  13 DirListFile        \"MAIN\\DIR.LST\""), std::string::npos) << out;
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

TEST(CheckTest, EachFaultIsNamedAndFailsTheCheck) {
  const struct {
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
    const bool interpreter_case = std::string(c.fault).find("interpreter") != std::string::npos;
    EXPECT_EQ(result.exit_status, interpreter_case ? 0 : 1) << result.output << result.errors;
    EXPECT_NE((result.output + result.errors).find(c.says), std::string::npos)
        << result.output << result.errors;
    EXPECT_FALSE(board.dir.Exists("LOG")) << "no line runs";
    EXPECT_FALSE(board.dir.Exists("EVENTLOG.TXT")) << "no record";
  }
}

// --check only as the whole command line; -h and the rest stay command words.
TEST(CheckTest, HelpNamesItAndOtherWordsStillBackUp) {
  Board board("ZIP");
  const ProgramResult help = RunProgram(board.Run({"--help"}, ""));
  EXPECT_NE(help.output.find("vaultix --check"), std::string::npos) << help.output;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--check", "DISPLAY"}}) {
    Board run_board("ZIP");
    const ProgramResult run = RunProgram(run_board.Run(args, run_board.Interpreter()));
    EXPECT_FALSE(run_board.Lines().empty()) << args[0] << " runs the backup";
  }
}

}  // namespace
