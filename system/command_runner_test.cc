/*
 * Runs real shell scripts as the command interpreter and checks which one is chosen, what it is
 * given and what comes back. The scripts lie in a temporary directory and are named through
 * COMSPEC, or found through DOSDRIVES, which makes that directory drive C:. Most leave their trace
 * in a file LOG, which the test reads once RunCommand has returned. Cases that stop the run use
 * EXPECT_EXIT, whose child process takes the exit, so the test itself goes on.
 */
#include "system/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "console/console.h"
#include "tests/support/temp_dir.h"

namespace {

class CommandRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    quiet_ = open("/dev/null", O_WRONLY);
    // In stream mode RunCommand lends no pseudo-terminal and just waits for the child, so these
    // tests do not cover the path that pumps keys and output.
    StartConsoleWithoutTerminal(25, 80, /*stream_mode=*/true, quiet_);
    // A COMSPEC inherited from the caller's environment would be chosen ahead of the default that
    // some tests look for.
    unsetenv("COMSPEC");
  }
  void TearDown() override {
    unsetenv("COMSPEC");
    unsetenv("DOSDRIVES");
    close(quiet_);
  }

  // A /bin/sh interpreter that appends what it was given to LOG.
  std::string Interpreter(const std::string& name, const std::string& body) {
    const std::string path = dir_.Write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Writes one line a call: argument count, first and second argument, and EXTRA from the
  // environment. Running "ver" without EXTRA gives "2|/C|ver|". Lines are appended, so a second
  // start would show.
  std::string Recorder(const std::string& name = "record.sh") {
    return Interpreter(name, "printf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$EXTRA\" >> '" +
                                 (dir_ / "LOG") + "'");
  }
  std::string Recorded() { return dir_.Exists("LOG") ? dir_.Read("LOG") : ""; }

  TempDir dir_;
  int quiet_ = -1;
};

TEST_F(CommandRunnerTest, LineReachesTheInterpreterWholeAfterSlashC) {
  setenv("COMSPEC", Recorder().c_str(), 1);
  setenv("EXTRA", "inherited", 1);
  // The double space, quotes, $(x) and > must arrive untouched in a single argument, which a count
  // of 2 together with the exact text proves.
  EXPECT_EQ(RunCommand("dupekit  a;b $(x) \"q\" > NUL "), 0);
  unsetenv("EXTRA");
  EXPECT_EQ(Recorded(), "2|/C|dupekit  a;b $(x) \"q\" > NUL |inherited\n");
}

TEST_F(CommandRunnerTest, ReturnsTheInterpreterExitStatus) {
  const struct {
    const char* body;
    // The last script kills itself with SIGTERM, signal 15, so 143 is expected.
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    setenv("COMSPEC", Interpreter("status.sh", c.body).c_str(), 1);
    EXPECT_EQ(RunCommand("anything"), c.status);
  }
}

TEST_F(CommandRunnerTest, LineOf124CharactersRunsAndOf125StopsBeforeStarting) {
  setenv("COMSPEC", Recorder().c_str(), 1);
  const std::string line124(kMaxCommandLineLength, 'x');
  RunCommand(line124);
  EXPECT_EQ(Recorded(), "2|/C|" + line124 + "|\n");
  EXPECT_EXIT(RunCommand(line124 + "y"), testing::ExitedWithCode(5), "");
  // LOG is a file, so a start in the child process would have added a line here too.
  EXPECT_EQ(Recorded(), "2|/C|" + line124 + "|\n");
}

TEST_F(CommandRunnerTest, InterpreterThatCannotStartIsIllegalFunctionCall) {
  const std::string not_executable = dir_.Write("plain.txt", "echo hi\n");
  // Executable, but no program: no shell may take it up instead.
  const std::string no_program = dir_.Write("batch.bat", "echo ran > '" + (dir_ / "RAN") + "'\n");
  chmod(no_program.c_str(), 0755);
  // plain.txt is passed over for lack of execute permission, which leaves no interpreter at all.
  // batch.bat gets through that check, as it neither begins with MZ nor ends in .COM, and has to
  // fail when it is started. Either way the run ends with error 5.
  for (const std::string& comspec : {dir_ / "missing", not_executable, dir_.path(), no_program}) {
    SCOPED_TRACE(comspec);
    setenv("COMSPEC", comspec.c_str(), 1);
    EXPECT_EXIT(RunCommand("dir"), testing::ExitedWithCode(5), "");
  }
  EXPECT_FALSE(dir_.Exists("RAN"));
}

TEST_F(CommandRunnerTest, OnlyAnEntryBeginningComspecEqualsCounts) {
  // The eight characters of "COMSPEC=" are compared exactly, so the X in place of the equals sign
  // and the small letters both rule an entry out, and the search goes on to \COMMAND.COM.
  setenv("COMSPECX", Recorder("x.sh").c_str(), 1);
  setenv("comspec", Recorder("lower.sh").c_str(), 1);
  setenv("DOSDRIVES", ("C=" + dir_.path()).c_str(), 1);
  Interpreter("COMMAND.COM", "echo command.com >> '" + (dir_ / "LOG") + "'");
  RunCommand("ver");
  // TearDown does not remove these two names.
  unsetenv("COMSPECX");
  unsetenv("comspec");
  EXPECT_EQ(Recorded(), "command.com\n");
}

// This test program has no vaultix-cmd beside it.
TEST_F(CommandRunnerTest, WithoutAnyInterpreterTheRunStops) {
  // Without DOSDRIVES drive C: would be the host's root directory; the empty temporary one surely
  // holds no COMMAND.COM.
  setenv("DOSDRIVES", ("C=" + dir_.path()).c_str(), 1);
  EXPECT_EQ(InterpreterPath(), "");
  EXPECT_EXIT(RunCommand("ver"), testing::ExitedWithCode(5), "");
}

// This test program has no vaultix-cmd beside it, so an interpreter passed
// over leaves none.
TEST_F(CommandRunnerTest, InterpreterThisHostCannotRunIsPassedOverWithANote) {
  const struct {
    const char* name;
    // The first entry passes its length, because its bytes contain a zero that would otherwise end
    // the string early.
    std::string bytes;
    mode_t mode;
    const char* why;  // nullptr: kept
  } cases[] = {
      {"COMMAND.COM", std::string("MZ\x90\0\3\0", 6), 0755, "DOS program"},
      {"SHELL.EXE", "MZ", 0755, "DOS program"},
      {"command.com", "\xb4\x09\xcd\x21", 0755, "DOS program"},
      {"EMPTY.COM", "", 0755, "DOS program"},
      {"plain.sh", "#!/bin/sh\n", 0644, "not executable"},
      {"SCRIPT.COM", "#!/bin/sh\n", 0755, nullptr},
      {"NATIVE.COM",
       "\x7f"
       "ELF\2\1\1",
       0755, nullptr},
      {"run.sh", "#!/bin/sh\n", 0755, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path is noted only once in a process, so each case needs one of its own to get its note.
    TempDir dir;
    const std::string path = dir.Write(c.name, c.bytes);
    chmod(path.c_str(), c.mode);
    setenv("COMSPEC", path.c_str(), 1);
    testing::internal::CaptureStderr();
    const std::string chosen = InterpreterPath();
    // Inside the same capture, so the single newline counted below shows that this call added no
    // note.
    InterpreterPath();  // a second command of the same run
    const std::string notes = testing::internal::GetCapturedStderr();
    if (c.why == nullptr) {
      EXPECT_EQ(chosen, path);
      EXPECT_EQ(notes, "");
    } else {
      EXPECT_EQ(chosen, "");
      EXPECT_EQ(notes.find("vaultix: "), 0u) << notes;
      EXPECT_NE(notes.find(path), std::string::npos) << notes;
      EXPECT_NE(notes.find(c.why), std::string::npos) << notes;
      EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
    }
  }
}

// With COMSPEC unset the file is found as the default, and it goes through the same check as a
// named one.
TEST_F(CommandRunnerTest, DosCommandComInTheRootIsPassedOverToo) {
  setenv("DOSDRIVES", ("C=" + dir_.path()).c_str(), 1);
  const std::string dos = dir_.Write("COMMAND.COM", "MZ\x90");
  chmod(dos.c_str(), 0755);
  testing::internal::CaptureStderr();
  EXPECT_EQ(InterpreterPath(), "");
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_NE(notes.find(dos), std::string::npos) << notes;
}

TEST_F(CommandRunnerTest, DosPathInComspecNamesItsHostFile) {
  setenv("DOSDRIVES", ("C=" + dir_.path()).c_str(), 1);
  dir_.MakeDir("DOS");
  Interpreter("DOS/SHELL.COM", "echo shell >> '" + (dir_ / "LOG") + "'");
  // The backslash marks a DOS path. Its names are put in capitals and matched against the
  // directory, so dos\shell.com finds DOS/SHELL.COM; the #! line lets it run in spite of its .COM
  // ending.
  setenv("COMSPEC", "C:\\dos\\shell.com", 1);
  RunCommand("ver");
  EXPECT_EQ(Recorded(), "shell\n");
}

}  // namespace
