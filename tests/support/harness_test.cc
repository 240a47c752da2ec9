// The harness itself: a fault here would make every screen test lie.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

TEST(Harness, RunProgramCapturesOutputStatusAndDirectory) {
  TempDir dir;
  ProgramResult result = RunProgram({.program = "/bin/sh",
                                     .args = {"-c", "pwd; echo oops >&2; exit 3"},
                                     .directory = dir.path()});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, dir.path() + "\n");
  EXPECT_EQ(result.errors, "oops\n");
}

TEST(Harness, RunProgramRemovesComspecAndAppliesChanges) {
  // Set in the test's own environment, so the empty brackets below show that RunProgram removed
  // it.
  setenv("COMSPEC", "/bin/false", 1);
  ProgramResult result = RunProgram(
      {.program = "/bin/sh", .args = {"-c", "echo \"[$COMSPEC][$EXTRA]\""}, .env = {"EXTRA=1"}});
  unsetenv("COMSPEC");
  EXPECT_EQ(result.output, "[][1]\n");
}

// The escape moves to row 3, column 5, counted from 1, which is cells[2][4] counted from 0. Code
// 91 is bright red, colour 8 + 1 = 9, and 44 is blue, colour 4. Two letters printed from column 5
// leave the cursor in column 7.
TEST(Harness, TerminalSessionSeesCellsColoursAndCursor) {
  TerminalSession session(
      {.program = "/bin/sh",
       .args = {"-c", "printf '\\033[3;5H\\033[91;44mhi\\033[?25l'; sleep 0.2"}});
  EXPECT_EQ(session.Finish(), 0);
  ScreenShot shot = session.Screen();
  EXPECT_EQ(shot.Row(3), "    hi");
  EXPECT_EQ(shot.cells[2][4].foreground, 9);
  EXPECT_EQ(shot.cells[2][4].background, 4);
  EXPECT_EQ(shot.cursor_row, 3);
  EXPECT_EQ(shot.cursor_column, 7);
  EXPECT_FALSE(shot.cursor_visible);
}

// The double space, semicolon, $(x) and > must come back unchanged. The command line is a single
// argument, and the script quotes it, so no shell splits or expands it. With carry_out false
// nothing runs it either.
TEST(Harness, RecordingInterpreterKeepsTheLineWhole) {
  TempDir dir;
  std::string script = WriteRecordingInterpreter(dir.path(), dir / "log", false);
  RunProgram({.program = script, .args = {"/C", "dupekit  a;b $(x) > NUL"}});
  EXPECT_EQ(RecordedLines(dir / "log"), std::vector<std::string>{"dupekit  a;b $(x) > NUL"});
}
