/*
 * Pins down the exact command lines and copy paths of the ten files, blanks included. The fixture
 * fills a board with one-letter names and sets the shared run values, and each test compares the
 * built strings with literal ones in the order of the run. No command is run and no file is
 * touched.
 */
#include "app/backup_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The run values are shared by the whole process, so the fixture saves them before each test and
// puts them back afterwards. Without that, one test's redirection would show up in the next.
class BackupItemsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = TheRunValues();
    Configuration& config = board_.config;
    // Ends with a backslash, as the lines join directory and name without adding one.
    board_.backup_dir = "B\\";
    config.UserFile = "U";
    config.UserBackupName = "u";
    config.CnamesFile = "C";
    config.CnamesBackupName = "c";
    config.DlpathFile = "D";
    config.DlpathBackupName = "d";
    config.PthFile = "P";
    config.PthBackupName = "p";
    config.DirListFile = "L";
    config.DirListBackupName = "l";
    // The trailing blank belongs to the command; the archive line adds none before the path.
    TheRunValues().ArchiveCommand = "arc B\\12-21-93 ";
    // A visible mark where Redirect goes shows every blank before it.
    TheRunValues().Redirect = "#";
  }
  void TearDown() override { TheRunValues() = saved_; }

  Board board_;

 private:
  RunValues saved_;
};

// Each row holds the copy, archive and delete lines of one item. The rows differ in the blank
// before the mark: the archive line of Cnames.idx has one, its copy line has none.
TEST_F(BackupItemsTest, ArchiveRunLinesInOrder) {
  const std::vector<std::vector<std::string>> expected = {
      {"dupekit U B\\u#", "arc B\\12-21-93 B\\u#", "del B\\u#"},
      {"dupekit U.inf B\\u.inf #", "arc B\\12-21-93 B\\u.inf#", "del B\\u.inf#"},
      {"dupekit U.ibk B\\u.ibk #", "arc B\\12-21-93 B\\u.ibk#", "del B\\u.ibk#"},
      {"dupekit C B\\c #", "arc B\\12-21-93 B\\c #", "del B\\c#"},
      {"dupekit C.idx B\\c.idx#", "arc B\\12-21-93 B\\c.idx #", "del B\\c.idx #"},
      {"dupekit C.@@@ B\\c.@@@#", "arc B\\12-21-93 B\\c.@@@ #", "del B\\c.@@@ #"},
      {"dupekit C.add B\\c.add #", "arc B\\12-21-93 B\\c.add #", "del B\\c.add#"},
      {"dupekit D B\\d #", "arc B\\12-21-93 B\\d #", "del B\\d #"},
      {"dupekit P B\\p #", "arc B\\12-21-93 B\\p #", "del B\\p #"},
      {"dupekit L B\\l #", "arc B\\12-21-93 B\\l #", "del B\\l #"},
  };
  for (size_t i = 0; i < kArchiveOrder.size(); ++i) {
    const BackupItem& item = *kArchiveOrder[i];
    // Makes a failure name the item, counted from 1.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(CopyLine(board_, item), expected[i][0]);
    EXPECT_EQ(ArchiveLine(board_, item), expected[i][1]);
    EXPECT_EQ(DeleteLine(board_, item), expected[i][2]);
  }
}

// Here Cnames.idx comes seventh, after .add, where the archive run has it fifth. Each line starts
// with seven blanks, and only the last three items have a blank before the mark.
TEST_F(BackupItemsTest, CopyOnlyLinesInOrder) {
  const std::vector<std::string> expected = {
      "       dupekit U B\\u#",         "       dupekit U.inf B\\u.inf#",
      "       dupekit U.ibk B\\u.ibk#", "       dupekit C B\\c#",
      "       dupekit C.@@@ B\\c.@@@#", "       dupekit C.add B\\c.add#",
      "       dupekit C.idx B\\c.idx#", "       dupekit D B\\d #",
      "       dupekit P B\\p #",        "       dupekit L B\\l #",
  };
  for (size_t i = 0; i < kCopyOnlyOrder.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(CopyOnlyLine(board_, *kCopyOnlyOrder[i]), expected[i]);
  }
}

// The same rules with realistic values. The copy line has two blanks before "> NUL", one from the
// item's tail and one from the redirection; the other lines have only the latter.
TEST_F(BackupItemsTest, ExampleOfUserInf) {
  Configuration& config = board_.config;
  board_.backup_dir = "C:\\BAK\\";
  config.UserFile = "C:\\BBS\\USERS";
  config.UserBackupName = "USERS";
  TheRunValues().ArchiveCommand = "pkzip -ex C:\\BAK\\12-21-93 ";
  TheRunValues().Redirect = " > NUL";
  const BackupItem& inf = *kArchiveOrder[1];
  EXPECT_EQ(CopyLine(board_, inf), "dupekit C:\\BBS\\USERS.inf C:\\BAK\\USERS.inf  > NUL");
  EXPECT_EQ(ArchiveLine(board_, inf), "pkzip -ex C:\\BAK\\12-21-93 C:\\BAK\\USERS.inf > NUL");
  EXPECT_EQ(DeleteLine(board_, inf), "del C:\\BAK\\USERS.inf > NUL");
  EXPECT_EQ(CopyOnlyLine(board_, inf),
            "       dupekit C:\\BBS\\USERS.inf C:\\BAK\\USERS.inf > NUL");
}

// Empty values leave no placeholder or extra blank: with no archive command and no backup name,
// the archive line is just the directory.
TEST_F(BackupItemsTest, EmptyEntriesContributeNothing) {
  board_.config.UserBackupName = "";
  TheRunValues().ArchiveCommand = "";
  TheRunValues().Redirect = "";
  const BackupItem& user = *kArchiveOrder[0];
  EXPECT_EQ(CopyLine(board_, user), "dupekit U B\\");
  EXPECT_EQ(ArchiveLine(board_, user), "B\\");
  EXPECT_EQ(DeleteLine(board_, user), "del B\\");
}

// Paths carry no blanks, even for items whose line tails end in one.
TEST_F(BackupItemsTest, CopyPathIsBackupDirNameAndSuffix) {
  const std::vector<std::string> expected = {"B\\u",     "B\\u.inf", "B\\u.ibk", "B\\c", "B\\c.idx",
                                             "B\\c.@@@", "B\\c.add", "B\\d",     "B\\p", "B\\l"};
  for (size_t i = 0; i < kArchiveOrder.size(); ++i) {
    EXPECT_EQ(CopyPathOf(board_, *kArchiveOrder[i]), expected[i]);
  }
}

}  // namespace
