// What a command finds on the screen: its standard error shown in order
// with its standard output (on a stream kept for the reason of a failure
// instead), and a terminal as the first command found it, whatever the
// commands before it did to theirs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_capture.h"

namespace {

// The copy of CNAMES writes a line to standard output, one to standard
// error and another to standard output, waits (at most ten seconds) for
// the test to have looked at the screen, then makes the copy and
// succeeds, or fails without one.
std::string Interleaving(Board& board, int status) {
  const std::string writes =
      "*dupekit\\ *CNAMES\\ *) printf 'out one\\n'; printf 'err two\\n' >&2; "
      "printf 'out three\\n'; i=0; while [ ! -e LOOKED ] && [ $i -lt 200 ]; do sleep 0.05; "
      "i=$((i+1)); done; ";
  return board.Interpreter(writes + (status == 0
                                         ? "exec '" + ProgramPath("vaultix-cmd") + "' \"$@\" ;;"
                                         : "exit " + std::to_string(status) + " ;;"));
}

// The first row that ends with text, 0 for none.
int RowEnding(const ScreenShot& shot, const std::string& text) {
  for (int row = 1; row <= shot.rows; ++row) {
    if (shot.Row(row).ends_with(text)) return row;
  }
  return 0;
}

TEST(CommandTerminalTest, OnTheScreenACommandsStandardErrorStandsInOrderWithItsOutput) {
  for (const char* archiver : {"NONE", "ZIP"}) {
    for (int status : {0, 1}) {
      SCOPED_TRACE(std::string(archiver) + " exit " + std::to_string(status));
      Board board(archiver);
      TerminalSession session(board.Run({"DISPLAY"}, Interleaving(board, status)));
      ASSERT_TRUE(session.WaitForText("out three")) << session.Screen().Dump();
      const ScreenShot shot = session.Screen();
      board.dir.Write("LOOKED", "");
      EXPECT_EQ(session.Finish(), status);
      const int first = RowEnding(shot, "out one");
      ASSERT_NE(first, 0) << shot.Dump();
      EXPECT_EQ(shot.Row(first + 1), "err two") << shot.Dump();
      EXPECT_EQ(shot.Row(first + 2), "out three") << shot.Dump();
      const std::string& bytes = session.Bytes();
      if (status == 0) {
        EXPECT_EQ(Count(bytes, "vaultix: "), 0u) << shot.Dump();
        continue;
      }
      // The reason follows the screen and quotes what the command showed,
      // the line from its standard error once.
      const size_t note = bytes.find("vaultix: cannot copy MAIN\\CNAMES (");
      ASSERT_NE(note, std::string::npos) << shot.Dump();
      const std::string reason = bytes.substr(note, bytes.find('\n', note) - note);
      EXPECT_TRUE(reason.ends_with(
          "the copy line ended with exit status 1; it showed: out one; err two; out three\r"))
          << reason;
      EXPECT_EQ(Count(reason, "err two"), 1u) << reason;
    }
  }
}

// A stream has no screen to keep the line on: it is quoted once in the
// reason, and the stream shows the command's standard output alone.
TEST(CommandTerminalTest, OnAStreamACommandsStandardErrorIsTheReasonOnly) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    Board board("NONE");
    board.dir.Write("LOOKED", "");
    const ProgramResult result = RunProgram(board.Run({"DISPLAY"}, Interleaving(board, status)));
    EXPECT_EQ(result.exit_status, status) << result.errors;
    EXPECT_NE(result.output.find("out one\nout three\n"), std::string::npos) << result.output;
    EXPECT_EQ(Count(result.output, "err two"), 0u) << result.output;
    EXPECT_EQ(Count(result.errors, "err two"), status == 0 ? 0u : 1u) << result.errors;
  }
}

// The run lends every command the same terminal: one that changes its
// modes and size leaves the next command a terminal as fresh as its own,
// and each command leads a session whose controlling terminal it is.
TEST(CommandTerminalTest, EachCommandFindsTheTerminalTheFirstOneFound) {
  Board board("ZIP");
  const std::string look = "stty -a; tty; ps -o sid=,tpgid=,pid= -p $$; ";
  const std::string interpreter =
      board.Interpreter("*dupekit\\ *USERS.inf\\ *) { " + look +
                        "} > FIRST 2>&1; stty raw -echo rows 10 cols 40; "
                        "exec '" +
                        ProgramPath("vaultix-cmd") +
                        "' \"$@\" ;;\n"
                        "*dupekit\\ *DIR.LST\\ *) { " +
                        look +
                        "} > LAST 2>&1; "
                        "exec '" +
                        ProgramPath("vaultix-cmd") + "' \"$@\" ;;");
  TerminalSession session(board.Run({}, interpreter));
  EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
  const std::string first = board.dir.Read("FIRST");
  const std::string last = board.dir.Read("LAST");
  EXPECT_NE(first.find("rows 25; columns 80;"), std::string::npos) << first;
  EXPECT_NE(first.find(" icanon "), std::string::npos) << first;
  EXPECT_NE(first.find("/dev/pts/"), std::string::npos) << first;
  // The terminal and the modes alike; the session and process ids differ.
  const auto before_ids = [](const std::string& text) {
    return text.substr(0, text.rfind('\n', text.size() - 2));
  };
  EXPECT_EQ(before_ids(last), before_ids(first));
  std::istringstream first_ids(first.substr(first.rfind('\n', first.size() - 2)));
  int sid = 0, tpgid = 0, pid = 0;
  first_ids >> sid >> tpgid >> pid;
  EXPECT_EQ(sid, pid) << first;
  EXPECT_EQ(tpgid, pid) << first;
}

// A process that a command leaves running with the terminal is hung up
// with it, as before; the next command gets a terminal of its own.
TEST(CommandTerminalTest, ACommandThatLeftAProcessOnTheTerminalLeavesTheNextOneAFreshOne) {
  Board board("NONE");
  const std::string interpreter = board.Interpreter(
      "*dupekit\\ *USERS.inf\\ *) tty > FIRST; setsid sleep 2 & "
      "exec '" +
      ProgramPath("vaultix-cmd") +
      "' \"$@\" ;;\n"
      "*dupekit\\ *USERS.ibk\\ *) tty > NEXT; "
      "exec '" +
      ProgramPath("vaultix-cmd") +
      "' \"$@\" ;;\n"
      "*dupekit\\ *DIR.LST\\ *) tty > LAST; "
      "exec '" +
      ProgramPath("vaultix-cmd") + "' \"$@\" ;;");
  TerminalSession session(board.Run({}, interpreter));
  EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
  EXPECT_NE(board.dir.Read("NEXT"), board.dir.Read("FIRST"));
  EXPECT_EQ(board.dir.Read("LAST"), board.dir.Read("NEXT"));
  EXPECT_EQ(board.BackupFiles().size(), 10u);
}

}  // namespace
