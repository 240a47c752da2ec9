// What a command inherits from the run: its standard three and the tools'
// reason channel, never a descriptor of the run's own (the backup
// directory with its lock, the event log, the configuration), in every
// output mode, on every line, and through the tools that start the real
// archivers.  A process a command leaves behind holds nothing of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_capture.h"

namespace {

struct DescriptorCase {
  const char* name;
  const char* archiver;
  std::vector<std::string> args;
  bool on_terminal;
  size_t lines;           // the interpreter's, one for each line of the run
  const char* real_tool;  // a real archiver an adapter starts, or nullptr
};

// Names the case in test listings.
void PrintTo(const DescriptorCase& c, std::ostream* out) {
  *out << c.name;
}

const DescriptorCase kCases[] = {
    {"StreamDefault", "ZIP", {}, false, 30, nullptr},
    {"StreamDisplay", "ZIP", {"DISPLAY"}, false, 30, nullptr},
    {"StreamNoDisplay", "ZIP", {"NODISPLAY"}, false, 30, nullptr},
    {"StreamOther", "ZIP", {"OTHER"}, false, 30, nullptr},
    {"StreamCopyOnly", "NONE", {}, false, 10, nullptr},
    {"StreamArj", "ARJ", {}, false, 30, "arj"},
    {"StreamPak", "PAK", {"DISPLAY"}, false, 30, "arc"},
    {"ScreenDefault", "ZIP", {}, true, 30, nullptr},
    {"ScreenDisplay", "ZIP", {"DISPLAY"}, true, 30, nullptr},
    {"ScreenNoDisplay", "ZIP", {"NODISPLAY"}, true, 30, nullptr},
    {"ScreenOther", "ZIP", {"OTHER"}, true, 30, nullptr},
    {"ScreenCopyOnly", "NONE", {}, true, 10, nullptr},
    {"ScreenArj", "ARJ", {}, true, 30, "arj"},
};

// The descriptors a listing names past the standard three.
std::string Inherited(const std::string& listing) {
  const size_t bar = listing.find('|');
  return bar == std::string::npos ? "" : listing.substr(bar);
}

void Start(const ProgramRun& run, bool on_terminal) {
  if (on_terminal) {
    TerminalSession session(run);
    EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
  } else {
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
  }
}

class CommandDescriptorsTest : public ::testing::TestWithParam<DescriptorCase> {};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_P(CommandDescriptorsTest, ACommandInheritsNoDescriptorOfTheRunsOwn) {
  const DescriptorCase& c = GetParam();
  Board board(c.archiver);
  // The real archivers, as the adapters find them on PATH, list theirs too.
  board.dir.MakeDir("tools");
  for (const char* tool : {"arj", "arc", "nomarch"}) {
    ASSERT_EQ(symlink(FD_LISTER, (board.dir / "tools/" + tool).c_str()), 0);
  }
  ProgramRun run = board.Run(c.args, FD_LISTER);
  const std::string log = board.dir / "FDS";
  run.env.push_back("FD_LISTER_LOG=" + log);
  run.env.push_back("FD_LISTER_INTERPRETER=" + ProgramPath("vaultix-cmd"));
  run.env.push_back("PATH=" + (board.dir / "tools") + ":" + std::getenv("PATH"));
  // What the test itself hands every program it starts, the run included.
  ProgramRun alone = run;
  alone.program = FD_LISTER;
  alone.args = {"alone"};
  alone.env.push_back("FD_LISTER_INTERPRETER");
  Start(alone, c.on_terminal);
  const std::vector<std::string> lines = LinesOf(board.dir.Read("FDS"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string given = Inherited(lines[0]);
  std::remove(log.c_str());
  Start(run, c.on_terminal);
  size_t interpreted = 0, real_tool_runs = 0;
  for (const std::string& line : LinesOf(board.dir.Read("FDS"))) {
    EXPECT_EQ(Inherited(line), given) << "inherited past its standard three: " << line;
    if (line.starts_with(std::string(FD_LISTER) + " /C ")) ++interpreted;
    if (c.real_tool != nullptr && line.starts_with(board.dir / "tools/" + c.real_tool)) {
      ++real_tool_runs;
    }
  }
  EXPECT_EQ(interpreted, c.lines) << "copy, archive and delete lines alike";
  if (c.real_tool != nullptr) {
    EXPECT_GT(real_tool_runs, 0u) << c.real_tool;
  }
}

INSTANTIATE_TEST_SUITE_P(OutputModes, CommandDescriptorsTest, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The first line starts a program that stays behind, as a resident helper
// or a daemon a copy command starts does, with every descriptor its
// command gave it.  The next run has the backup directory to itself.
TEST(LeftBehindChildTest, TheNextRunIsNotKeptOutByWhatACommandLeftRunning) {
  Board board("ZIP");
  const std::string interpreter = board.Interpreter(
      "*dupekit\\ *USERS\\ *) [ -e PIDS ] || { sleep 30 </dev/null >/dev/null 2>&1 & "
      "echo $! > PIDS; } ; exec '" +
      ProgramPath("vaultix-cmd") + "' \"$@\" ;;");
  const ProgramResult first = RunProgram(board.Run({}, interpreter));
  ASSERT_EQ(first.exit_status, 0) << first.errors;
  ASSERT_TRUE(board.dir.Exists("PIDS"));
  const pid_t left = static_cast<pid_t>(std::atoi(board.dir.Read("PIDS").c_str()));
  ASSERT_GT(left, 0);
  ASSERT_EQ(kill(left, 0), 0) << "the helper still runs";

  ProgramRun next = board.Run({}, interpreter);
  next.env.push_back("VAULTIX_LOCK_WAIT=1");
  const ProgramResult second = RunProgram(next);
  kill(left, SIGKILL);
  EXPECT_EQ(second.exit_status, 0) << second.errors;
  EXPECT_EQ(second.errors.find("in use by another run"), std::string::npos) << second.errors;
  EXPECT_EQ(board.Lines().size(), 60u) << "both runs ran all their lines";
}

}  // namespace
