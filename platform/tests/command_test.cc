// vaultix-cmd as the backup run uses it: one DOS line after /C.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// Runs the built vaultix-cmd on one DOS line at a time and checks its exit status, its output and
// what it leaves on disk. Each test has two temporary directories: board_ is both drive C and the
// current directory, and tools_ holds small scripts for the line to run. Cmd ties them together
// through PATH and DOSDRIVES and passes the line as a single argument. With the scripts kept out
// of board_, a listing of it shows what the line itself made or removed.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One argument per output line, so the output shows exactly where the interpreter split the
    // line.
    WriteScript(tools_ / "echoargs", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
    WriteScript(tools_ / "status", "exit \"$1\"");
  }
  // Drive C is the board directory, which is also the current directory.
  ProgramResult Cmd(const std::string& line, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"PATH=" + tools_.path() + ":/usr/bin:/bin",
                                    "DOSDRIVES=C=" + root_};
    // Added after the defaults, because a test that passes its own PATH means it to take the place
    // of the one above.
    all.insert(all.end(), env.begin(), env.end());
    return RunBuilt("vaultix-cmd", {"/C", line}, board_.path(), all);
  }

  TempDir board_, tools_;
  // Built from board_, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  std::string root_ = Canonical(board_.path());
};

TEST_F(CommandTest, RedirectionsWorkWhereverTheyStand) {
  // The redirection may stand first, last or in the middle, with or without blanks; what is left
  // is always echoargs with a and b. Each round must also replace the file of the round before, or
  // the second would read a, b, a, b.
  for (const char* line : {"> out.txt echoargs a b", "echoargs a > out.txt b",
                           "echoargs a b>out.txt", "echoargs >out.txt a b"}) {
    ProgramResult result = Cmd(line);
    EXPECT_EQ(result.exit_status, 0) << line;
    EXPECT_EQ(result.output, "") << line;
    EXPECT_EQ(board_.Read("out.txt"), "a\nb\n") << line;
  }
  Cmd("echoargs c >> out.txt");
  EXPECT_EQ(board_.Read("out.txt"), "a\nb\nc\n");
  board_.Write("in.txt", "typed\n");
  EXPECT_EQ(Cmd("cat < in.txt").output, "typed\n");
}

TEST_F(CommandTest, NulInAnyCaseDiscardsTheOutput) {
  for (const char* line :
       {"echoargs a > NUL", "echoargs a > nul", "echoargs a >Nul", "cat < NUL"}) {
    ProgramResult result = Cmd(line);
    EXPECT_EQ(result.exit_status, 0) << line;
    EXPECT_EQ(result.output, "") << line;
  }
  // A NUL taken for an ordinary name would have left a file here.
  EXPECT_TRUE(Entries(board_.path()).empty());
}

TEST_F(CommandTest, ShellCharactersReachTheProgramAsPlainText) {
  // Only blanks divide this line: a;touch stays one argument and the quotes around q stay in
  // place. A shell would have made files such as X or Z.
  ProgramResult result = Cmd("echoargs a;touch X $(touch Y) && touch Z `touch W` \"q\" | rm -rf .");
  EXPECT_EQ(result.output,
            "a;touch\nX\n$(touch\nY)\n&&\ntouch\nZ\n`touch\nW`\n\"q\"\n|\nrm\n-rf\n.\n");
  EXPECT_TRUE(Entries(board_.path()).empty());
}

TEST_F(CommandTest, AProgramPlantedInTheCurrentDirectoryIsNotRun) {
  WriteScript(board_ / "planted", "touch ran");
  // An empty PATH element, as before the first colon or after the last, traditionally means the
  // current directory, just as a dot does.
  const std::vector<std::string> paths = {"PATH=/usr/bin", "PATH=.:/usr/bin",
                                          "PATH=:/usr/bin:", "PATH=planted/..:/usr/bin"};
  for (const std::string& path : paths) {
    ProgramResult result = Cmd("planted", {path});
    EXPECT_EQ(result.exit_status, 127) << path;
    EXPECT_EQ(result.output, "Bad command or file name\n") << path;
  }
  // Naming the program by its path does not help either, whether relative, absolute or through
  // drive C.
  for (const std::string& line : {std::string(".\\planted"), std::string("./planted"),
                                  root_ + "/planted", std::string("C:\\PLANTED")}) {
    EXPECT_EQ(Cmd(line).exit_status, 127) << line;
  }
  EXPECT_FALSE(board_.Exists("ran"));
}

TEST_F(CommandTest, AProgramWithoutFormatIsNotHandedToAShell) {
  // The file has no #! line, so the system refuses to execute it; execvp would then retry it with
  // /bin/sh.
  WriteFile(tools_ / "noformat", "touch shell_ran\n");
  chmod((tools_ / "noformat").c_str(), 0755);
  ProgramResult result = Cmd("noformat");
  // 126 tells a program that was found but could not be run from one not found, which gives 127.
  EXPECT_EQ(result.exit_status, 126);
  EXPECT_EQ(result.output, "Bad command or file name\n");
  EXPECT_FALSE(board_.Exists("shell_ran"));
}

TEST_F(CommandTest, AnUnknownCommandEndsWithStatus127) {
  ProgramResult result = Cmd("nosuchcommand x > NUL");
  // The message appears in spite of > NUL: it is the interpreter's own, not output of the command.
  EXPECT_EQ(result.exit_status, 127);
  EXPECT_EQ(result.output, "Bad command or file name\n");
}

// A line that cannot be carried out as written runs nothing, makes no
// file, and says why in DOS's words on standard output.
TEST_F(CommandTest, ALineStoppedBeforeItsCommandSaysWhyAsDosDoes) {
  board_.Write("target.txt", "kept");
  const struct {
    const char* line;
    const char* said;
  } cases[] = {
      {"echoargs x >", "Syntax error\n"},
      {"echoargs x < missing.txt > out.txt", "File not found\n"},
      {"echoargs x > nodir/out.txt", "File creation error\n"},
      {"echoargs x > D:\\OUT.TXT", "Invalid drive specification\n"},
      {"echoargs x < D:\\IN.TXT", "Invalid drive specification\n"},
      {"echoargs C:\\A.TXT D:\\B.TXT > out.txt", "Invalid drive specification\n"},
      {"del target.txt > D:\\OUT.TXT", "Invalid drive specification\n"},
      {"> D:\\OUT.TXT", "Invalid drive specification\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ProgramResult result = Cmd(c.line);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, c.said);
    // An out.txt here would mean the output was created before the input or the arguments were
    // checked; a lost target.txt, that del ran before its redirection failed.
    EXPECT_EQ(Entries(board_.path()), std::vector<std::string>{"target.txt"});
  }
}

TEST_F(CommandTest, ProgramsAreFoundIgnoringCaseInOwnDirectoryThenOnPath) {
  EXPECT_EQ(Cmd("ECHOARGS x").output, "x\n");
  board_.Write("a.txt", "copied");
  // This PATH leads nowhere, so the program can only come from the interpreter's own directory.
  ProgramResult result = Cmd("DupeKit a.txt b.txt", {"PATH=/nonexistent"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(board_.Read("b.txt"), "copied");
}

TEST_F(CommandTest, TheExitStatusIsTheProgramsOwn) {
  EXPECT_EQ(Cmd("status 3").exit_status, 3);
  EXPECT_EQ(Cmd("status 0").exit_status, 0);
  // A blank line is no command, and succeeds rather than ending with 127.
  EXPECT_EQ(Cmd("   ").exit_status, 0);
}

TEST_F(CommandTest, DosPathArgumentsReachTheProgramAsHostPaths) {
  board_.Write("Pcb/users.inf", "u");
  // Parts that exist take their spelling on disk, so PCB becomes Pcb, while NEW.TXT, which does
  // not exist, keeps the case it was typed in. Words without a drive or backslash pass unchanged.
  ProgramResult result = Cmd("echoargs C:\\PCB\\Users.Inf c:pcb\\NEW.TXT \\pcb plain -ex a/b");
  EXPECT_EQ(result.output, root_ + "/Pcb/users.inf\n" + root_ + "/Pcb/NEW.TXT\n" + root_ +
                               "/Pcb\nplain\n-ex\na/b\n");
  EXPECT_EQ(Cmd("echoargs x > C:\\PCB\\OUT.TXT").exit_status, 0);
  EXPECT_EQ(board_.Read("Pcb/OUT.TXT"), "x\n");

  result = Cmd("echoargs D:\\X");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Invalid drive specification\n");
}

TEST_F(CommandTest, DelRemovesTheFilesItsWildcardsMatch) {
  board_.Write("a.tmp", "");
  board_.Write("B.TMP", "");
  board_.Write("c.txt", "");
  board_.MakeDir("d.tmp");
  ProgramResult result = Cmd("del *.tmp");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(Entries(board_.path()), (std::vector<std::string>{"c.txt", "d.tmp"}));

  // Only the directory d.tmp still matches, and it does not count as a file.
  result = Cmd("del *.TMP");
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(result.output, "File not found\n");
  // Unlike the message for an unknown command, del's own message follows the redirection.
  result = Cmd("DEL C:\\*.tmp > NUL");
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(result.output, "");

  EXPECT_EQ(Cmd("del C:\\C.TXT").exit_status, 0);
  EXPECT_FALSE(board_.Exists("c.txt"));
  result = Cmd("del missing.txt");
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(result.output, "File not found\n");
  EXPECT_NE(Cmd("del d.tmp").exit_status, 0);
  EXPECT_TRUE(board_.Exists("d.tmp"));
}

TEST_F(CommandTest, TheSwitchInLowerCaseAndTheLineInWords) {
  ProgramResult result = RunBuilt("vaultix-cmd", {"/c", "echoargs", "a", "b"}, board_.path(),
                                  {"PATH=" + tools_.path()});
  EXPECT_EQ(result.output, "a\nb\n");
  EXPECT_NE(RunBuilt("vaultix-cmd", {"echoargs"}, board_.path()).exit_status, 0);
}

// Started with 0, 1 or 2 closed, the interpreter must not pass the gap on:
// the command's next opened file (an archive) would take that number and
// get what it writes as messages.  Redirected or not, it finds /dev/null.
// (Left closed, the gap is taken by the next file the command opens: here
// the shell's own pipe.)
TEST_F(CommandTest, ACommandNeverStartsWithAClosedStandardDescriptor) {
  // The report goes through descriptor 9, since 0 to 2 are what is being examined. $$ names the
  // script's shell; /proc/self would be readlink, whose output is a pipe.
  WriteScript(tools_ / "showfds",
              "exec 9> \"$1\"\n"
              "for fd in 0 1 2; do echo \"$fd $(readlink /proc/$$/fd/$fd)\" >&9; done");
  const struct {
    const char* closing;  // in the starting shell's words
    int descriptor;
    const char* line;
  } cases[] = {
      {">&-", 1, "showfds fds.txt > NUL"},  {">&-", 1, "showfds fds.txt"},
      {"<&-", 0, "showfds fds.txt < NUL"},  {"<&-", 0, "showfds fds.txt"},
      {"2>&-", 2, "showfds fds.txt > NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.closing) + " " + c.line);
    // The shell takes vaultix-cmd as $0 and the rest as $@, closes the descriptor and becomes the
    // interpreter, which so starts with the gap.
    ProgramResult result = RunHost("/bin/sh",
                                   {"-c", std::string("exec \"$0\" \"$@\" ") + c.closing,
                                    ProgramPath("vaultix-cmd"), "/C", c.line},
                                   board_.path(), {"PATH=" + tools_.path() + ":/usr/bin:/bin"});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    const std::vector<std::string> seen = RecordedLines(board_ / "fds.txt");
    ASSERT_EQ(seen.size(), 3u);
    // showfds writes descriptors 0, 1 and 2 in order, so the number is also the index: with 2
    // closed, seen[2] must be "2 /dev/null".
    EXPECT_EQ(seen[c.descriptor], std::to_string(c.descriptor) + " /dev/null");
  }
}

}  // namespace
