/*
 * Runs the event log writer against real files in a temporary directory that DOSDRIVES presents as
 * drive C. Successful appends happen in the test process and are compared byte by byte, with only
 * the date and time matched by pattern. Failing appends end the process, so they run in death-test
 * children, and the parent checks the exit status and what is left on disk.
 */
#include "app/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kLine2 = std::string(kUserAndCnamesArchivedLine);
const std::string kLine3 = std::string(kDlpathDirPthArchivedLine);

// The first line has 39 fixed characters, 10 of date, 4 around "at" and 8 of time, so 63 bytes
// with CR LF; three lines of 62 bring the total to 249.
TEST(EventLogRecord, FourLinesOf249Bytes) {
  const std::string record = EventLogRecord("03-07-1994", "02:15:07", kLine2, kLine3);
  EXPECT_EQ(record,
            "      Vaultix utility used in event on 03-07-1994 at 02:15:07\r\n"
            "      Archived all User and Cnames files to backup          \r\n"
            "      Archived Dlpath, Dir.lst & main.pth files to backup   \r\n" +
                std::string(60, ' ') + "\r\n");
  EXPECT_EQ(record.size(), kEventLogRecordLength);
}

// Line 1 of a record, "#" standing for any digit.
bool IsDatedFirstLine(const std::string& line) {
  const std::string pattern = "      Vaultix utility used in event on ##-##-#### at ##:##:##\r\n";
  if (line.size() != pattern.size()) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (pattern[i] == '#' ? !digit : line[i] != pattern[i]) return false;
  }
  return true;
}

// Drive C is the test's directory, so the log is named as the board names it.
class EventLogTest : public testing::Test {
 protected:
  void SetUp() override { setenv("DOSDRIVES", ("C=" + dir_.path()).c_str(), 1); }
  void TearDown() override { unsetenv("DOSDRIVES"); }

  // What the log holds after a record was written behind `kept`.
  void ExpectRecordAfter(const std::string& kept, const std::string& log) {
    // A wrong length ends the check here, since the substr calls below would throw on a log that
    // is too short.
    ASSERT_EQ(log.size(), kept.size() + kEventLogRecordLength);
    EXPECT_EQ(log.substr(0, kept.size()), kept);
    const std::string record = log.substr(kept.size());
    EXPECT_TRUE(IsDatedFirstLine(record.substr(0, 63))) << record;
    EXPECT_EQ(record.substr(63), EventLogRecord("", "", kLine2, kLine3).substr(45));
  }

  TempDir dir_;
};

TEST_F(EventLogTest, RecordReplacesTheFirstCtrlZOfTheTail) {
  const std::string far(200, 'x');
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  // The last two files are both 200 bytes, so the searched tail starts at offset 72. A Ctrl-Z at
  // 72 is found and overwritten; one at 71 is missed and the record goes to the end.
  const Case cases[] = {
      {"no file", "", ""},
      {"empty file", "", ""},
      {"no Ctrl-Z", "old\r\n", "old\r\n"},
      {"Ctrl-Z last", "old\r\n\x1a", "old\r\n"},
      {"short file, Ctrl-Z inside",
       "ab\x1a"
       "cd\x1a"
       "ef",
       "ab"},
      {"Ctrl-Z first of the last 128", far.substr(0, 72) + "\x1a" + far.substr(0, 127),
       far.substr(0, 72)},
      {"Ctrl-Z just before the last 128", far.substr(0, 71) + "\x1a" + far.substr(0, 128),
       far.substr(0, 71) + "\x1a" + far.substr(0, 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("LOG") + std::to_string(&c - cases);
    if (std::string(c.name) != "no file") dir_.Write(name, c.before);
    AppendEventLogRecord("C:\\" + name, kLine2, kLine3);
    ExpectRecordAfter(c.kept, dir_.Read(name));
  }
}

TEST_F(EventLogTest, PathIsTakenInTheSystemsFullForm) {
  dir_.MakeDir("PCB");
  // SUB does not exist: the step up is resolved in the path text, and the nine-letter name splits
  // into EVENTLOG and S.
  AppendEventLogRecord("c:\\pcb\\sub\\..\\EventLogs", kLine2, kLine3);
  ExpectRecordAfter("", dir_.Read("PCB/EVENTLOG.S"));
}

TEST_F(EventLogTest, EachRecordFollowsTheLast) {
  AppendEventLogRecord("C:\\LOG", kLine2, kLine3);
  const std::string first = dir_.Read("LOG");
  AppendEventLogRecord("C:\\LOG", kLine2, kLine3);
  ExpectRecordAfter(first, dir_.Read("LOG"));
}

// Failures stop the run; the exit status is the error number.
void AppendQuietly(const std::string& path) {
  // Status 100 marks a failed setup and 0 an append that returned, so neither can pass for an
  // expected error number.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(100);
  StartConsole();
  AppendEventLogRecord(path, kLine2, kLine3);
  _exit(0);
}

TEST_F(EventLogTest, FailuresToOpenStopWithTheirErrorAndChangeNothing) {
  dir_.MakeDir("ADIR");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"", 52}, {"C:\\LOG*.TXT", 64}, {"C:\\NODIR\\LOG", 76}, {"Q:LOG", 68}, {"C:\\ADIR", 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EXIT(AppendQuietly(c.path), testing::ExitedWithCode(c.error), "");
  }
  EXPECT_FALSE(dir_.Exists("NODIR"));
}

TEST_F(EventLogTest, LogLockedByAnotherProgramIsPermissionDenied) {
  setenv("VAULTIX_LOCK_WAIT", "1", 1);
  const std::string path = dir_.Write("LOG", "old\x1a");
  const int fd = open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  // The death test's child is another process, so our lock holds it off.
  EXPECT_EXIT(AppendQuietly("C:\\LOG"), testing::ExitedWithCode(70), "");
  // The log is read only after this, as closing any descriptor of a file drops the process's fcntl
  // locks on it.
  close(fd);
  unsetenv("VAULTIX_LOCK_WAIT");
  EXPECT_EQ(dir_.Read("LOG"), "old\x1a");
}

TEST_F(EventLogTest, DiskFullPartWayLeavesTheLogAsItWas) {
  // The file size limit stands in for a disk that fills during the write.
  const std::string before = std::string(300, 'x') + "\r\n\x1a" + "tail";
  // The file is 307 bytes with its Ctrl-Z at 302. A 249-byte record from there would reach 551, so
  // the limit of 400 lets 98 bytes through, and the log must be cut back to 307 and its last five
  // bytes rewritten.
  dir_.Write("LOG", before);
  // Called inside the death-test child, so the lowered limit does not reach the test process.
  auto fill_disk_then_append = [] {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 400;
    setrlimit(RLIMIT_FSIZE, &limit);
    AppendQuietly("C:\\LOG");
  };
  EXPECT_EXIT(fill_disk_then_append(), testing::ExitedWithCode(61), "");
  EXPECT_EQ(dir_.Read("LOG"), before);
}

}  // namespace
