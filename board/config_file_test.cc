/*
 * Runs the configuration reader against files written to scratch directories and compares either
 * the thirteen fields or the error it returns. ReadConfiguration gets an empty path here, so it
 * looks in the current directory; the fixture therefore moves the process there before a test body
 * and back afterwards. The helpers pad a short case with numbered entries on both the input and
 * the expected side, so a table row spells out just the entries it is about. The last test works
 * on bytes in memory and needs no directory.
 */
#include "board/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Entries = std::vector<std::string>;

// Lists the fields in the order the entries stand in the file, because the comparison is by
// position: with plain numbered lines "e4" must arrive in Archiver. A field stored in the wrong
// place shows up as a mismatch at its index.
Entries EntriesOf(const Configuration& c) {
  return {c.BackupDir,  c.UserFile,          c.UserBackupName,   c.Archiver,   c.CnamesBackupName,
          c.CnamesFile, c.EventLog,          c.DlpathBackupName, c.DlpathFile, c.PthBackupName,
          c.PthFile,    c.DirListBackupName, c.DirListFile};
}

// Lines "e<from>" to "e13", each ended by CR LF: the entries after those a
// case is about.
std::string LinesFrom(int from) {
  // A case that supplies two entries appends LinesFrom(3), which gives the eleven lines e3 to e13
  // and brings the total to thirteen.
  std::string lines;
  for (int i = from; i <= 13; ++i) lines += "e" + std::to_string(i) + "\r\n";
  return lines;
}

// The entries a case is about, then "e<n>" for the others.
Entries Expected(Entries head) {
  // Numbering goes on from the size of head, so it agrees with LinesFrom: a head of two entries is
  // followed by "e3", and an empty head gives "e1" to "e13".
  for (int i = static_cast<int>(head.size()) + 1; i <= 13; ++i) {
    head.push_back("e" + std::to_string(i));
  }
  return head;
}

// The size is passed because a string built from the pointer alone would end at the first NUL
// byte.
std::string Bytes(const char* text, size_t size) {
  return std::string(text, size);
}

// The test process works in a directory of its own while a case runs.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the result itself, so it is copied into previous_ and
    // then freed. This has to come before chdir, or the starting directory would be lost.
    char* previous = getcwd(nullptr, 0);
    previous_ = previous;
    free(previous);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the directory by the
  // time dir_ goes away.
  void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

  TempDir dir_;
  std::string previous_;
};

TEST_F(ConfigFileTest, ReadsEntriesByTheEntryRules) {
  // 300 bytes, to show that an entry may pass 255; the limit that counts is 32767, tested from
  // both sides further down.
  const std::string long_line(300, 'x');
  // A line end split across two reads of the file.
  const std::string buffer_edge(4095, 'b');
  // Cuts the text just before "e13", leaving e1 to e12 with their line ends, so that a case can
  // write its own thirteenth entry.
  const std::string twelve_lines = LinesFrom(1).substr(0, LinesFrom(1).find("e13"));
  struct Case {
    const char* name;
    std::string bytes;
    Entries entries;  // empty when the run stops
    int error = 0;
  } cases[] = {
      {"thirteen lines", LinesFrom(1), Expected({})},
      {"last line without line end", LinesFrom(1).substr(0, LinesFrom(1).size() - 2), Expected({})},
      {"blanks and tabs around an entry", " \t a b \t  \r\n\t x\t\r\n" + LinesFrom(3),
       Expected({"a b \t", "x\t"})},
      {"empty line and line of blanks", "\r\n    \r\n" + LinesFrom(3), Expected({"", ""})},
      {"comma splits an entry", "C:\\BAK,USERS\r\n" + LinesFrom(3), Expected({"C:\\BAK", "USERS"})},
      {"quoted entry keeps commas and blanks", "\" a, b \"\r\n" + LinesFrom(2),
       Expected({" a, b "})},
      {"blanks before a quoted entry", "   \"a\"\r\n" + LinesFrom(2), Expected({"a"})},
      {"blanks and a comma after the quote", "\"a\"   ,b\r\n" + LinesFrom(3), Expected({"a", "b"})},
      {"text after the quote begins the next entry", "\"a\"b\r\n" + LinesFrom(3),
       Expected({"a", "b"})},
      {"quoted entry over a line end", "\"a\r\nb\"\r\n" + LinesFrom(2), Expected({"a\r\nb"})},
      {"quote after a tab", "\t\"a b\" c\r\n" + LinesFrom(2), Expected({"a b"})},
      {"quote after a tab without its closing quote", "\t\"a b\r\n" + LinesFrom(2),
       Expected({"a b"})},
      {"carriage returns alone end lines", "a\rb\r" + LinesFrom(3), Expected({"a", "b"})},
      {"a second carriage return is an empty entry", "a\r\r\n" + LinesFrom(3), Expected({"a", ""})},
      {"line feed then carriage return join lines", "a\n\rb\r\n" + LinesFrom(2), Expected({"ab"})},
      {"line feeds alone join every line", "a\nb\nc\n", {}, 62},
      {"thirteen lines ended by line feeds alone",
       "e1\ne2\ne3\ne4\ne5\ne6\ne7\ne8\ne9\ne10\n"
       "e11\ne12\ne13\n",
       {},
       62},
      {"NUL bytes are dropped", Bytes("a\0b\r\n\"c\0d\"\r\n", 11) + LinesFrom(3),
       Expected({"ab", "cd"})},
      {"Ctrl-Z after the thirteenth entry", LinesFrom(1) + "\x1A" + "more\r\n", Expected({})},
      {"Ctrl-Z inside an earlier entry",
       "e1\r\nab\x1A"
       "c\r\n" +
           LinesFrom(3),
       {},
       62},
      {"Ctrl-Z inside a quoted entry",
       "\"ab\x1A"
       "c\"\r\n" +
           LinesFrom(2),
       {},
       62},
      {"lines after the thirteenth entry", LinesFrom(1) + "\"unclosed,\x01\r\n\r\n", Expected({})},
      {"quoted last entry ends with the file", twelve_lines + "\"e13", Expected({})},
      {"empty file", "", {}, 62},
      {"twelve lines", LinesFrom(2), {}, 62},
      {"entry longer than 255 bytes", long_line + "\r\n" + LinesFrom(2), Expected({long_line})},
      {"line end across two reads", buffer_edge + "\r\n" + LinesFrom(2), Expected({buffer_edge})},
      {"entry of a full text value", std::string(32767, 'y') + "\r\n" + LinesFrom(2),
       Expected({std::string(32767, 'y')})},
      {"entry past a text value", std::string(32768, 'y') + "\r\n" + LinesFrom(2), {}, 5},
      {"quoted entry past a text value", "\"" + std::string(32768, 'y') + "\"\r\n", {}, 5},
      {"letters keep their case", "C:\\Bak\r\nusers\r\nx\r\nzip\r\n" + LinesFrom(5),
       Expected({"C:\\Bak", "users", "x", "zip"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the file of the one before, in the same directory.
    dir_.Write(kConfigFileName, c.bytes);
    Configuration config;
    const BoardError error = ReadConfiguration("", config);
    EXPECT_EQ(error.number, c.error);
    // After an error the fields are not compared, so the tests promise nothing about what a failed
    // read leaves in config.
    if (c.error == 0) {
      EXPECT_EQ(EntriesOf(config), c.entries);
    }
  }
}

// The reasons name the file and its host path, and say what was wrong.
TEST_F(ConfigFileTest, AFileThatCannotBeReadGivesTheRunsErrorAndTheReason) {
  // The expected reasons are built with the path of dir_, which the loop below swaps for the
  // directory of each case.
  const std::string named = "vaultix.cfg (" + dir_ / "vaultix.cfg" + ")";
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file; "/": a directory by that name
    int error;
    std::string reason;
    // Set just for the line feed case: "a\nb\n" has no carriage return, so it is read as the
    // single entry "ab" and the reason counts 1 entry.
    bool hint;
  } cases[] = {
      {"no file", "", 53, "cannot open " + named + ": No such file or directory", false},
      {"a directory by that name", "/", 75,
       named + " is not a regular file; configuration not read", false},
      {"too few entries", LinesFrom(3), 62, named + " ends after 11 entries; 13 are needed", false},
      {"lines ended by line feeds alone", "a\nb\n", 62,
       named + " ends after 1 entry; 13 are needed", true},
      {"first entry past a text value", std::string(32768, 'y'), 5,
       "entry 1 of " + named + " is longer than 32767 characters", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that "no file" and the directory case do not meet a file
    // left by another.
    TempDir other;
    ASSERT_EQ(chdir(other.path().c_str()), 0);
    const std::string here = other.path();
    if (c.bytes == "/") {
      other.MakeDir(kConfigFileName);
    } else if (!c.bytes.empty()) {
      other.Write(kConfigFileName, c.bytes);
    }
    Configuration config;
    const BoardError error = ReadConfiguration("", config);
    EXPECT_EQ(error.number, c.error);
    std::string reason = c.reason;
    // Each reason in the table contains named, so find succeeds; for a row without the path,
    // replace would throw out_of_range.
    reason.replace(reason.find(dir_.path()), dir_.path().size(), here);
    EXPECT_EQ(error.reason, reason);
    EXPECT_EQ(!error.hint.empty(), c.hint) << error.hint;
  }
}

// First the capitals are the sole match and are read; then both names exist and the exact one
// wins. This needs a file system that tells case apart.
TEST_F(ConfigFileTest, ADirectoryEntryMatchingTheNameIgnoringCaseIsRead) {
  dir_.Write("VAULTIX.CFG", "upper\r\n" + LinesFrom(2));
  Configuration config;
  EXPECT_FALSE(ReadConfiguration("", config));
  EXPECT_EQ(EntriesOf(config), Expected({"upper"}));
  dir_.Write(kConfigFileName, "exact\r\n" + LinesFrom(2));
  EXPECT_FALSE(ReadConfiguration("", config));
  EXPECT_EQ(EntriesOf(config), Expected({"exact"}));
}

TEST_F(ConfigFileTest, AFileThatAnotherProgramHoldsLockedIsRefused) {
  const std::string path = dir_.Write(kConfigFileName, LinesFrom(1));
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The braces zero l_start and l_len, and a length of 0 reaches to the end of the file, so the
  // lock covers all of it.
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &exclusive), 0);
  // POSIX locks belong to a process: the reader must be another one.
  const pid_t reader = fork();
  if (reader == 0) {
    Configuration config;
    // The error number travels as the exit status, which holds 0 to 255. _exit keeps the child
    // from running the test program's exit handlers and the rest of the tests.
    _exit(ReadConfiguration("", config).number);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_EQ(WEXITSTATUS(status), 70);
  // Closing the descriptor drops the lock. The same file then reads without error, which shows
  // that the lock caused the 70.
  close(fd);
  Configuration config;
  EXPECT_FALSE(ReadConfiguration("", config));
  EXPECT_EQ(EntriesOf(config), Expected({}));
}

TEST_F(ConfigFileTest, AFileWithoutReadRightsIsAnAccessError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  dir_.Write(kConfigFileName, LinesFrom(1));
  ASSERT_EQ(chmod(kConfigFileName, 0), 0);
  Configuration config;
  EXPECT_EQ(ReadConfiguration("", config).number, 75);
}

// The closing quote ends "q"; the blanks around x are dropped and the comma ends it; the line end
// straight after the comma gives an empty entry; "last" ends with the bytes. The fifth call finds
// nothing left and gives 62.
TEST(ReadEntryTest, EachEntryStartsWhereThePreviousStopped) {
  ConfigInput input = ConfigInputOf("\"q\"  x ,\r\n  last");
  std::string entry;
  for (const char* expected : {"q", "x", "", "last"}) {
    EXPECT_FALSE(ReadEntry(input, entry));
    EXPECT_EQ(entry, expected);
  }
  EXPECT_EQ(ReadEntry(input, entry).number, 62);
}

}  // namespace
