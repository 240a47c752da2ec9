// The program's start as a user meets it: the banner, then the stop when the
// configuration cannot be read, in a file and on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "system/error_stop_testing.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

namespace {

const std::string kTitle = std::string(31, ' ') + "Vaultix v1.00";
const std::string kSubtitle = std::string(19, ' ') + "PCBoard Essential Files Backup Utility";
const std::string kMaker = std::string(33, ' ') + "by Norvex";

// The banner's lines as they reach a file: each printed line ends in CR LF.
const std::string kBannerBytes =
    kTitle + "\r\n\r\n" + kSubtitle + "\r\n\r\n" + kMaker + "\r\n" + "\r\n\r\n\r\n";

const std::string kPlace = " in module VAULTIX  at address XXXX:XXXX";
const char kPrompt[] = "Hit any key to return to system";

// Lets the program go on for a while, keeping its screen up to date: long
// enough to be past the short pause before the key is read.
void LetItRun(TerminalSession& session) {
  session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 1000);
}

TEST(StartupTest, AConfigurationThatCannotBeReadStopsAfterTheBanner) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no vaultix.cfg
    int error;
    const char* message;
    const char* reason;  // on standard error, after the file's host path
  } cases[] = {
      {"no configuration file", nullptr, 53, "File not found", "): No such file or directory\n"},
      {"twelve entries", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n", 62,
       "Input past end of file", ") ends after 12 entries; 13 are needed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.config != nullptr) dir.Write("vaultix.cfg", c.config);
    const ProgramResult result = RunProgram(
        {.program = ProgramPath("vaultix"), .directory = dir.path(), .timeout_seconds = 20});
    EXPECT_EQ(result.exit_status, c.error);
    ASSERT_EQ(result.output.substr(0, kBannerBytes.size()), kBannerBytes);
    const std::string report = result.output.substr(kBannerBytes.size());
    EXPECT_EQ(WithPlacesMasked(report), "\r\n" + std::string(c.message) + kPlace + "\r\n");
    const std::string named = "vaultix.cfg (" + dir / "vaultix.cfg";
    EXPECT_EQ(result.errors, std::string("vaultix: ") +
                                 (c.config == nullptr ? "cannot open " : "") + named + c.reason);
  }
}

TEST(StartupTest, AnEmptyArchiverEntryIsWarnedAboutBelowTheBanner) {
  const std::string warning = "  No entry on archiver to use in config file: none, PAK,ZIP\r\n";
  for (const char* archiver : {"", "ZIP", "NONE", "none"}) {
    SCOPED_TRACE(std::string("archiver \"") + archiver + '"');
    TempDir dir;
    dir.MakeDir("bak");
    dir.Write("vaultix.cfg",
              ConfigText({dir / "bak", dir / "USERS", "USERS", archiver, "CNAMES", dir / "CNAMES",
                          dir / "event.log", "DLPATH.LST", dir / "DLPATH.LST", "PCBOARD.PTH",
                          dir / "PCBOARD.PTH", "DIR.LST", dir / "DIR.LST"}));
    const std::string interpreter = WriteRecordingInterpreter(dir.path(), dir / "log", false);
    const ProgramResult result = RunProgram({.program = ProgramPath("vaultix"),
                                             .directory = dir.path(),
                                             .env = {"COMSPEC=" + interpreter},
                                             .timeout_seconds = 20});
    ASSERT_EQ(result.output.substr(0, kBannerBytes.size()), kBannerBytes);
    const bool warned = result.output.compare(kBannerBytes.size(), warning.size(), warning) == 0;
    EXPECT_EQ(warned, *archiver == '\0') << result.output;
    // Printed once at most, and only there.
    EXPECT_EQ(result.output.find("No entry", kBannerBytes.size() + (warned ? warning.size() : 0)),
              std::string::npos);
  }
}

TEST(StartupTest, OnTheTerminalTheStopWaitsForOneKeyAndLeavesTheScreen) {
  TempDir dir;
  TerminalSession session({.program = ProgramPath("vaultix"), .directory = dir.path()});
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Screen().Dump();
  ScreenShot shot = session.Screen();
  EXPECT_EQ(shot.Row(1), "");
  EXPECT_EQ(shot.Row(2), kTitle);
  EXPECT_EQ(shot.Row(4), kSubtitle);
  EXPECT_EQ(shot.Row(6), kMaker);
  struct Colour {
    int row, column, foreground;
  } colours[] = {{2, 32, 11}, {2, 44, 11}, {4, 20, 13}, {4, 57, 13}, {6, 34, 3}, {6, 42, 3}};
  for (const Colour& c : colours) {
    EXPECT_EQ(shot.cells[c.row - 1][c.column - 1].foreground, TerminalColourOf(c.foreground))
        << "row " << c.row << " column " << c.column;
  }
  for (int row : {3, 5, 7, 8, 9, 10, 12}) EXPECT_EQ(shot.Row(row), "") << "row " << row;
  EXPECT_EQ(WithPlacesMasked(shot.Row(11)), "File not found" + kPlace) << shot.Dump();
  EXPECT_EQ(shot.Row(13), kPrompt);

  LetItRun(session);
  session.SendKeys("x");
  EXPECT_EQ(session.Finish(), 53);
  shot = session.Screen();
  // Nothing is cleared at exit, and the cursor waits below the prompt.
  EXPECT_EQ(shot.Row(2), kTitle);
  EXPECT_EQ(WithPlacesMasked(shot.Row(11)), "File not found" + kPlace);
  EXPECT_EQ(shot.Row(13), kPrompt);
  // The reason follows the screen once it has been put back.
  EXPECT_TRUE(shot.Row(14).starts_with("vaultix: cannot open vaultix.cfg (")) << shot.Dump();
  EXPECT_GT(shot.cursor_row, 14);
  EXPECT_EQ(shot.cursor_column, 1);
  EXPECT_TRUE(shot.cursor_visible);
}

TEST(StartupTest, KeysTypedBeforeThePromptDoNotEndTheWait) {
  TempDir dir;
  TerminalSession session({.program = ProgramPath("vaultix"), .directory = dir.path()});
  session.SendKeys("early");
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Screen().Dump();
  LetItRun(session);
  // Still waiting: the console shows the cursor again only at its exit.
  EXPECT_FALSE(session.Screen().cursor_visible) << session.Screen().Dump();
  session.SendKeys("x");
  EXPECT_EQ(session.Finish(), 53);
}

// A vaultix.cfg that another program holds locked is being written: read
// now, it could be half the old and half the new.  Both kinds of lock count.
TEST(StartupTest, ALockedConfigurationIsNotRead) {
  for (const ForeignLockKind kind : {ForeignLockKind::kFlock, ForeignLockKind::kLockf}) {
    SCOPED_TRACE(kind == ForeignLockKind::kFlock ? "flock" : "lockf");
    TempDir dir;
    const std::string config = dir.Write("vaultix.cfg", "1\r\n2\r\n3\r\n");
    ForeignLock lock(config, kind);
    ASSERT_TRUE(lock.locked());
    const ProgramResult result =
        RunProgram({.program = ProgramPath("vaultix"), .directory = dir.path()});
    EXPECT_EQ(result.exit_status, 70) << result.output << result.errors;
    EXPECT_NE(result.errors.find("is locked by another program; configuration not read"),
              std::string::npos)
        << result.errors;
  }
}

}  // namespace
