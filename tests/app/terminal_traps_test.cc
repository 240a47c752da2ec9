// The run on terminals that are not the plain 80 by 25 it was laid out for,
// and on a board that brought a DOS COMMAND.COM along.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_capture.h"

namespace {

// Every byte the run sent to a terminal of rows by columns.
std::string BytesOnTerminal(const ProgramRun& run, int rows, int columns) {
  TerminalSession session(run, rows, columns);
  EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
  return session.Bytes();
}

// A terminfo entry of a terminal that cannot place its cursor, in a
// database of the test's own.
std::string TerminfoWithoutCursorAddressing(const TempDir& dir) {
  const std::string source = dir.Write("nocup.src",
                                       "nocup|a terminal without cursor addressing,\n"
                                       "\tcols#80, lines#25,\n\tbel=^G, cr=\\r,\n");
  const ProgramResult compiled =
      RunProgram({.program = "/usr/bin/tic", .args = {"-o", dir / "terminfo", source}});
  EXPECT_EQ(compiled.exit_status, 0) << compiled.errors;
  return dir / "terminfo";
}

// The screen where the type's terminfo entries are the sequences it sends;
// elsewhere the plain lines of a terminal too small for it.
TEST(TerminalTrapsTest, OnlyATypeWhoseTerminfoSpeaksTheScreensSequencesGetsTheScreen) {
  if (access("/usr/bin/tic", X_OK) != 0) GTEST_SKIP() << "no tic to compile a terminfo entry";
  TempDir terminfo_dir;
  const std::string terminfo = TerminfoWithoutCursorAddressing(terminfo_dir);

  Board reference_board("NONE");
  const std::string plain_lines =
      BytesOnTerminal(reference_board.Run({}, reference_board.Interpreter()), 24, 80);
  ASSERT_EQ(plain_lines.find('\x1b'), std::string::npos);
  ASSERT_NE(plain_lines.find("Copied Directory list (DIR.LST) file to backup"), std::string::npos)
      << plain_lines;

  const struct {
    const char* name;
    std::vector<std::string> env;
    bool screen;
  } cases[] = {
      {"vt52: its own cursor and erase sequences, no scroll region", {"TERM=vt52"}, false},
      {"vt100: ANSI, without colours", {"TERM=vt100"}, true},
      {"linux", {"TERM=linux"}, true},
      {"screen", {"TERM=screen"}, true},
      {"tmux-256color", {"TERM=tmux-256color"}, true},
      {"xterm-256color", {"TERM=xterm-256color"}, true},
      {"TERM=dumb", {"TERM=dumb"}, false},
      {"empty TERM", {"TERM="}, false},
      {"no TERM", {"TERM"}, false},
      {"a type terminfo does not know", {"TERM=no-such-terminal-type"}, false},
      {"an entry without cursor addressing", {"TERM=nocup", "TERMINFO=" + terminfo}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("NONE");
    ProgramRun run = board.Run({}, board.Interpreter());
    run.env.insert(run.env.end(), c.env.begin(), c.env.end());
    TerminalSession session(run, 25, 80);
    EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
    if (c.screen) {
      EXPECT_EQ(session.Screen().Row(2), "                               Vaultix v1.00")
          << session.Screen().Dump();
      EXPECT_NE(session.Bytes().find("\x1b[12;22r"), std::string::npos);
    } else {
      EXPECT_EQ(session.Bytes(), plain_lines);
    }
    EXPECT_EQ(board.BackupFiles().size(), 10u);
  }
}

std::vector<std::string> Rows(const ScreenShot& shot) {
  std::vector<std::string> rows;
  for (int row = 1; row <= shot.rows; ++row) rows.push_back(shot.Row(row));
  return rows;
}

// Cell by cell, rows 1 to last_row of shot against the part of `whole` that
// a terminal of shot's size has room for; beyond it, blanks.  Empty when
// they agree.
std::string Difference(const ScreenShot& whole, const ScreenShot& shot, int last_row = 1000) {
  std::string differences;
  for (int row = 1; row <= std::min(shot.rows, last_row); ++row) {
    for (int column = 1; column <= shot.columns; ++column) {
      const ScreenCell& got = shot.cells[row - 1][column - 1];
      const bool inside = row <= whole.rows && column <= whole.columns;
      const ScreenCell wanted = inside ? whole.cells[row - 1][column - 1] : ScreenCell{" ", -1, -1};
      const bool same =
          got.glyph == wanted.glyph &&
          (!inside || (got.foreground == wanted.foreground && got.background == wanted.background &&
                       got.blink == wanted.blink));
      if (!same && differences.size() < 2000) {
        differences += "row " + std::to_string(row) + " column " + std::to_string(column) + ": '" +
                       got.glyph + "' instead of '" + wanted.glyph + "'\n";
      }
    }
  }
  return differences;
}

// The copy line of USERS.inf waits until the test creates GO.
std::string WaitingInterpreter(Board& board) {
  const std::string ready = board.dir / "READY";
  const std::string go = board.dir / "GO";
  return board.Interpreter("*USERS.inf*) touch '" + ready + "'; while [ ! -e '" + go +
                           "' ]; do sleep 0.02; done; exec '" + ProgramPath("vaultix-cmd") +
                           "' \"$@\" ;;");
}

bool Appears(const TempDir& dir, const std::string& name) {
  for (int i = 0; i < 1000 && !dir.Exists(name); ++i) usleep(10000);
  return dir.Exists(name);
}

TEST(TerminalTrapsTest, AResizeDuringTheRunLeavesTheScreenWhole) {
  ScreenShot unresized;
  {
    Board board("ZIP");
    TerminalSession session(board.Run({}, WaitingInterpreter(board)));
    ASSERT_TRUE(Appears(board.dir, "READY"));
    board.dir.Write("GO", "");
    ASSERT_EQ(session.Finish(), 0);
    unresized = session.Screen();
  }
  ASSERT_NE(unresized.Dump().find("All user files successfully backed up"), std::string::npos)
      << unresized.Dump();

  const struct {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // rows, columns, in turn
  } cases[] = {
      {"smaller, then back", {{18, 50}, {25, 80}}},
      {"smaller to the end", {{20, 60}}},
      {"narrower, then larger", {{25, 40}, {30, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    TerminalSession session(board.Run({}, WaitingInterpreter(board)));
    ASSERT_TRUE(Appears(board.dir, "READY"));
    ASSERT_TRUE(session.WaitForText("by Norvex"));
    for (const auto& [rows, columns] : c.sizes) {
      session.Resize(rows, columns);
      session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 100);
    }
    // Redrawn while the command still has the screen, not only after it:
    // the banner and the frame are already there.
    const auto banner_whole = [](const ScreenShot& shot, const void* whole) {
      return Difference(*static_cast<const ScreenShot*>(whole), shot, 10).empty();
    };
    EXPECT_TRUE(session.WaitFor(banner_whole, &unresized, 10000))
        << Difference(unresized, session.Screen(), 10) << session.Screen().Dump();
    board.dir.Write("GO", "");
    ASSERT_EQ(session.Finish(), 0);
    const ScreenShot shot = session.Screen();
    EXPECT_EQ(Difference(unresized, shot), "") << shot.Dump();
    if (shot.rows == unresized.rows && shot.columns == unresized.columns) {
      EXPECT_EQ(Rows(shot), Rows(unresized));
      EXPECT_EQ(shot.cursor_row, unresized.cursor_row);
      EXPECT_EQ(shot.cursor_column, unresized.cursor_column);
    }
  }
}

TEST(TerminalTrapsTest, AResizeWhileTheStopWaitsForAKeyIsDrawnAtOnce) {
  TempDir dir;  // no vaultix.cfg: the run stops and waits for a key
  TerminalSession session({.program = ProgramPath("vaultix"), .directory = dir.path()});
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen().Dump();
  session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 300);
  const ScreenShot before = session.Screen();
  session.Resize(18, 50);
  session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 100);
  session.Resize(25, 80);
  const auto whole = [](const ScreenShot& shot, const void* wanted) {
    return Difference(*static_cast<const ScreenShot*>(wanted), shot).empty();
  };
  EXPECT_TRUE(session.WaitFor(whole, &before, 10000))
      << Difference(before, session.Screen()) << session.Screen().Dump();
  session.SendKeys("x");
  EXPECT_EQ(session.Finish(), 53);
}

// A DOS COMMAND.COM in the board's root, or a COMSPEC naming a file without
// execute permission: vaultix-cmd carries out the lines, and a note on
// standard error says which file was passed over and why.
TEST(TerminalTrapsTest, AnInterpreterThisHostCannotRunGivesWayToVaultixCmd) {
  const struct {
    const char* name;
    bool dos_command_com;
    bool comspec_not_executable;
    const char* passed_over;
    const char* why;
  } cases[] = {
      {"DOS COMMAND.COM in the root", true, false, "COMMAND.COM", "DOS program"},
      {"COMSPEC without execute permission", true, true, "interpreter.sh", "not executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    if (c.dos_command_com) {
      const std::string dos = board.dir.Write("COMMAND.COM", std::string("MZ\x90\0\3\0\0\0", 8));
      chmod(dos.c_str(), 0755);
    }
    std::string comspec;
    if (c.comspec_not_executable) {
      comspec = board.Interpreter();
      chmod(comspec.c_str(), 0644);
    }
    const ProgramResult result = RunProgram(board.Run({}, comspec));
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output.find("Illegal function call"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("All user files successfully backed up"), std::string::npos)
        << result.output;
    const std::vector<std::string> backups = board.BackupFiles();
    EXPECT_EQ(backups, std::vector<std::string>{TodaysDateStamp() + ".ZIP"});
    EXPECT_EQ(result.errors.find("vaultix: "), 0u) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_NE(result.errors.find(board.dir / c.passed_over), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(c.why), std::string::npos) << result.errors;
  }
}

// On the terminal the note waits until the console has been put back at
// exit and comes below the finished screen, which may scroll up for it but
// keeps every row it showed.
TEST(TerminalTrapsTest, OnTheTerminalTheNoteFollowsTheFinishedScreen) {
  ScreenShot without_note;
  {
    Board board("ZIP");
    TerminalSession session(board.Run({}, board.Interpreter()));
    ASSERT_EQ(session.Finish(), 0) << session.Screen().Dump();
    without_note = session.Screen();
  }
  Board board("ZIP");
  const std::string dos = board.dir.Write("COMMAND.COM", "MZ\x90");
  chmod(dos.c_str(), 0755);
  TerminalSession session(board.Run({}, ""));
  ASSERT_EQ(session.Finish(), 0) << session.Screen().Dump();
  const ScreenShot shot = session.Screen();

  int last = without_note.rows;
  while (last > 1 && without_note.Row(last).empty()) --last;
  int note_row = 0;
  for (int row = 1; row <= shot.rows && note_row == 0; ++row) {
    if (shot.Row(row).starts_with("vaultix: passed over the command interpreter ")) note_row = row;
  }
  ASSERT_GT(note_row, 0) << shot.Dump();
  int shift = 0;
  while (shift < last && shot.Row(last - shift) != without_note.Row(last)) ++shift;
  ASSERT_LT(shift, last) << "the screen's last row is gone\n" << shot.Dump();
  ASSERT_LT(last - shift, note_row) << shot.Dump();
  for (int row = 1; row <= last - shift; ++row) {
    EXPECT_EQ(shot.Row(row), without_note.Row(row + shift)) << "row " << row << "\n" << shot.Dump();
  }
}

}  // namespace
