/*
 * Checks how a Board is derived and how the backup directory is held, using real files in
 * temporary directories. Two tests write a thirteen-entry configuration with ConfigOf and pass its
 * path to LoadBoard; the lock test skips loading and fills in just the fields HoldBackupDirectory
 * reads. DOSDRIVES and VAULTIX_LOCK_WAIT belong to the whole process, so the tests that set them
 * unset them afterwards.
 */
#include "board/board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/run_time_errors.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/temp_dir.h"

namespace {

// Only the last character decides: a final slash or space still gets a backslash, two backslashes
// stay two, and an empty entry becomes a lone backslash.
TEST(BoardTest, GetsOneTrailingBackslash) {
  struct Case {
    const char* entry;
    const char* normalised;
  } cases[] = {
      {"C:\\BACKUP", "C:\\BACKUP\\"},
      {"C:\\BACKUP\\", "C:\\BACKUP\\"},
      {"", "\\"},
      {"C:\\BACKUP/", "C:\\BACKUP/\\"},
      {"C:\\BACKUP\\\\", "C:\\BACKUP\\\\"},
      {"C:\\BACKUP ", "C:\\BACKUP \\"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalisedBackupDir(c.entry), c.normalised);
}
// vaultix.cfg from its thirteen entries, each line ended by CR LF.
std::string ConfigOf(const std::vector<std::string>& entries) {
  std::string text;
  // The reader joins lines that end in a line feed alone, so the carriage return is what ends an
  // entry; an empty string still counts as one.
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text;
}

TEST(BoardTest, NamesTheTenFilesTheirHostPathsAndTheArchiver) {
  TempDir dir;
  dir.MakeDir("BAK");
  dir.Write("MAIN/USERS.inf", "u");
  ASSERT_EQ(setenv("DOSDRIVES", ("C=" + dir.path()).c_str(), 1), 0);
  const std::string config =
      dir.Write("board.cfg",
                ConfigOf({"C:\\bak", "C:\\main\\users", "UBAK", "ARJ", "cn", "CNAMES", "EVENT.LOG",
                          "dl", "DLPATH.LST", "pth", "PCB.PTH", "dirs", "DIR.LST"}));
  Board board;
  ASSERT_FALSE(LoadBoard(config, board));
  unsetenv("DOSDRIVES");
  // What vaultix.cfg says stays as it said it.
  EXPECT_EQ(board.config.BackupDir, "C:\\bak");
  EXPECT_EQ(board.backup_dir, "C:\\bak\\");
  EXPECT_EQ(board.backup_path, dir / "BAK");
  EXPECT_EQ(board.archiver, Archiver::kArj);
  EXPECT_EQ(board.extension, ".ARJ");
  // These come from the copies' names, not the live files': entry three for the users, then
  // entries five, eight, ten and twelve.
  std::vector<std::string> names;
  for (const BoardFile& file : board.files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UBAK", "UBAK.INF", "UBAK.IBK", "CN", "CN.IDX",
                                             "CN.@@@", "CN.ADD", "DL", "PTH", "DIRS"}));
  EXPECT_EQ(board.files[1].live_shown, "C:\\main\\users.inf");
  EXPECT_EQ(board.files[1].live_path, dir / "MAIN/USERS.inf");
}

TEST(BoardTest, OnlyTheArchiverWordsInCapitalsAreKnown) {
  struct Case {
    const char* word;
    Archiver archiver;
    const char* extension;
  } cases[] = {
      {"ZIP", Archiver::kZip, ".ZIP"}, {"PAK", Archiver::kPak, ".PAK"},
      {"NONE", Archiver::kNone, ""},   {"zip", Archiver::kUnknown, ""},
      {"", Archiver::kUnknown, ""},    {"ARC", Archiver::kUnknown, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string config =
        dir.Write("board.cfg",
                  ConfigOf({"B", "U", "U", c.word, "C", "C", "E", "D", "D", "P", "P", "L", "L"}));
    Board board;
    ASSERT_FALSE(LoadBoard(config, board));
    EXPECT_EQ(board.archiver, c.archiver);
    EXPECT_EQ(board.extension, c.extension);
    // And back, for the names of a format's archives.
    EXPECT_EQ(ExtensionOf(board.archiver), std::string(c.extension));
    // kUnknown does not keep the word that led to it, so WordOf could not give back zip or ARC.
    if (board.archiver != Archiver::kUnknown) {
      EXPECT_EQ(WordOf(board.archiver), std::string(c.word));
    }
  }
}

TEST(BoardTest, AConfigurationThatCannotBeReadIsTheError) {
  TempDir dir;
  Board board;
  const BoardError error = LoadBoard(dir / "missing.cfg", board);
  EXPECT_EQ(error.number, kFileNotFound);
  EXPECT_EQ(error.reason, "cannot open " + dir / "missing.cfg" + ": No such file or directory");
}

// note_waiting is a plain function pointer and cannot carry a capture, so the notes go to a global
// that is cleared before each call.
std::vector<std::string> g_notes;
void KeepNote(const std::string& note) {
  g_notes.push_back(note);
}

TEST(BoardTest, HoldingTheBackupDirectoryWaitsForAnotherRunAndThenRefuses) {
  TempDir dir;
  const std::string backup = dir.MakeDir("BAK");
  ASSERT_EQ(setenv("VAULTIX_LOCK_WAIT", "1", 1), 0);
  {
    ForeignLock run(backup, ForeignLockKind::kFlock);
    ASSERT_TRUE(run.locked());
    Board board;
    board.backup_fd = open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    board.backup_shown = "X";
    g_notes.clear();
    // VAULTIX_LOCK_WAIT overrides the 600 passed here, so the test waits one second and both
    // messages name 1.
    const BoardError error = HoldBackupDirectory(board, 600, KeepNote);
    EXPECT_EQ(error.number, kPermissionDenied);
    EXPECT_EQ(error.reason, "backup directory X was still in use after 1 seconds");
    EXPECT_EQ(g_notes, std::vector<std::string>{
                           "backup directory X is in use by another run; waiting up to 1 seconds"});
    close(board.backup_fd);
  }
  // The foreign lock ended with its scope, so the first try succeeds and no note is sent.
  Board board;
  board.backup_fd = open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_notes.clear();
  EXPECT_FALSE(HoldBackupDirectory(board, 600, KeepNote));
  EXPECT_TRUE(g_notes.empty());
  close(board.backup_fd);
  unsetenv("VAULTIX_LOCK_WAIT");
}

}  // namespace
