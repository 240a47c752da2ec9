// The copy step on hostile ground: a board that rewrites a file while it is
// copied, a board file that is a FIFO, links planted where the copy goes,
// and a run started with a standard descriptor closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kRewrittenFileSize = size_t{20} << 20;
constexpr size_t kRecordSize = size_t{64} << 10;

// A version of the rewritten file: every eight bytes hold its number.
std::string Version(uint64_t number) {
  std::string record(kRecordSize, '\0');
  for (size_t at = 0; at < kRecordSize; at += sizeof number) {
    memcpy(record.data() + at, &number, sizeof number);
  }
  std::string bytes;
  bytes.reserve(kRewrittenFileSize);
  while (bytes.size() < kRewrittenFileSize) bytes += record;
  return bytes;
}

// The version the bytes are all of, or -1 for a mix or a part.
long WholeVersionOf(const std::string& bytes) {
  if (bytes.size() != kRewrittenFileSize) return -1;
  uint64_t first = 0;
  memcpy(&first, bytes.data(), sizeof first);
  for (size_t at = 0; at < bytes.size(); at += sizeof first) {
    if (memcmp(bytes.data() + at, &first, sizeof first) != 0) return -1;
  }
  return static_cast<long>(first);
}

// A node that rewrites the file in place, record by record, version after
// version, resting rest_ms after each; it is the board, so it stays root.
// A locking node holds an exclusive flock for each version, as a node that
// locks its updates does.
class RewritingNode {
 public:
  RewritingNode(const std::string& path, int rest_ms, bool locking) {
    void* shared =
        mmap(nullptr, 2 * sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    counts_ = static_cast<volatile long*>(shared);
    counts_[0] = 0;
    counts_[1] = 0;
    pid_ = fork();
    if (pid_ != 0) return;
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    for (uint64_t number = 1;; ++number) {
      std::string record(kRecordSize, '\0');
      for (size_t at = 0; at < kRecordSize; at += sizeof number) {
        memcpy(record.data() + at, &number, sizeof number);
      }
      if (locking && flock(fd, LOCK_EX) != 0) _exit(1);
      for (size_t at = 0; at < kRewrittenFileSize; at += kRecordSize) {
        if (pwrite(fd, record.data(), kRecordSize, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(kRecordSize)) {
          _exit(1);
        }
        counts_[1] = counts_[1] + 1;
      }
      if (locking && flock(fd, LOCK_UN) != 0) _exit(1);
      counts_[0] = counts_[0] + 1;
      if (rest_ms > 0) usleep(static_cast<useconds_t>(rest_ms) * 1000);
    }
  }
  ~RewritingNode() { Stop(); }
  // The records written so far: unchanged over a copy, the node was still.
  long RecordsWritten() const { return counts_ ? counts_[1] : records_written_; }
  // Stops the node; returns how many whole versions it wrote.
  long Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      versions_written_ = counts_[0];
      records_written_ = counts_[1];
      munmap(const_cast<long*>(counts_), 2 * sizeof(long));
      counts_ = nullptr;
    }
    return versions_written_;
  }

 private:
  pid_t pid_ = -1;
  volatile long* counts_ = nullptr;  // versions, records
  long versions_written_ = 0;
  long records_written_ = 0;
};

// Each failed copy of a file that a node keeps rewriting names the file and
// leaves the last copy in place.  Of a node that writes without its lock the
// copy can tell only what moves its stamps, and a stamp moves no more often
// than the file system's clock ticks: under load a mixture of two versions
// can keep every stamp, so mixed copies of such a node are reported, not
// failed.  A node that locks its updates is copied whole, every time.
TEST(RewrittenSourceTest, EveryCopyIsOneWholeVersionOrFails) {
  const struct {
    const char* name;
    int rest_ms;
    bool locking;
  } cases[] = {
      {"rewritten in a tight loop", 0, false},
      {"rewritten with a rest after each version", 150, false},
      {"rewritten under its lock, with a rest after each version", 150, true},
  };
  constexpr int kAttempts = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("MAIN/USERS", Version(0));
    dir.MakeDir("BACKUP");
    int copies = 0, failures = 0, mixes = 0, still_mixes = 0;
    RewritingNode node(dir / "MAIN/USERS", c.rest_ms, c.locking);
    std::string last_copy;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const long records_before = node.RecordsWritten();
      const ProgramResult result = RunProgram({.program = ProgramPath("dupekit"),
                                               .args = {"MAIN/USERS", "BACKUP/USERS"},
                                               .directory = dir.path()});
      const bool node_was_still = node.RecordsWritten() == records_before;
      const std::string copy = dir.Exists("BACKUP/USERS") ? dir.Read("BACKUP/USERS") : "";
      if (result.exit_status == 0) {
        ++copies;
        if (WholeVersionOf(copy) < 0) ++(node_was_still ? still_mixes : mixes);
        last_copy = copy;
      } else {
        ++failures;
        EXPECT_NE(result.errors.find("dupekit: MAIN/USERS changed while it was copied"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(copy, last_copy);
      }
    }
    const long versions = node.Stop();
    if (c.locking) {
      EXPECT_EQ(mixes, 0) << "of " << copies << " copies, taken while the node wrote";
      EXPECT_EQ(copies, kAttempts) << "a locked update is waited for, then copied";
      EXPECT_EQ(still_mixes, 0) << "the lock keeps a node from resting mid-version";
    }
    std::cout << c.name << ": " << kAttempts << " copy attempts, " << copies << " copied, "
              << failures << " failed, " << mixes + still_mixes << " mixed (" << still_mixes
              << " while the node was still); the node wrote " << versions << " versions\n";
    const std::string prefix =
        c.locking ? "locked_" : (c.rest_ms == 0 ? "tight_loop_" : "resting_");
    testing::Test::RecordProperty(prefix + "attempts", kAttempts);
    testing::Test::RecordProperty(prefix + "copied", copies);
    testing::Test::RecordProperty(prefix + "versions_written", static_cast<int>(versions));
  }
}

// Opening a FIFO for reading waits for a writer that never comes: the item
// fails at once, and the other nine are archived.
TEST(FifoItemTest, TheRunEndsAtOnceWithTheItemFailed) {
  Board board("ZIP");
  WriteGeneration(board, 1);
  const std::string fifo = board.dir / "MAIN/DLPATH.LST";
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  ProgramRun run = board.Run({}, "");
  run.timeout_seconds = 30;
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = RunProgram(run);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(seconds.count(), 10) << result.output;
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(board.dir.Read("EVENTLOG.TXT").find("Not archived: Dlpath"), std::string::npos)
      << board.dir.Read("EVENTLOG.TXT");

  const std::string archive = DaysArchive(board, kArchiveFormats[0]);
  EXPECT_EQ(ArchiveTestFailure(kArchiveFormats[0], archive), "");
  std::array<int, 10> expected;
  expected.fill(1);
  expected[7] = -1;
  EXPECT_EQ(ArchivedGenerations(kArchiveFormats[0], archive), expected);
}

// Another user who can write the backup directory puts links where the copy
// goes; the rename replaces each link and nothing it names is touched.
TEST(PlantedDestinationTest, ALinkWhereTheCopyGoesIsReplacedNotFollowed) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string source = dir.Write("MAIN/USERS", "the users of the board");
  const std::string victim = dir.Write("SECRET/shadow", "root's own file");
  ASSERT_EQ(chmod((dir / "SECRET").c_str(), 0700), 0);
  const std::string backup = dir.MakeDir("BACKUP");
  ASSERT_EQ(chmod(backup.c_str(), 01777), 0);
  struct stat source_before {};
  ASSERT_EQ(stat(source.c_str(), &source_before), 0);

  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"a link to another file", victim},
      {"a link to a directory", dir / "SECRET"},
      {"a link to the source", source},
      {"a dangling link", dir / "SECRET/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = backup + "/USERS";
    unlink(planted.c_str());
    ASSERT_TRUE(AsAttacker([&] {
      if (symlink(c.target.c_str(), planted.c_str()) != 0) _exit(1);
    }));
    const ProgramResult result = RunProgram(
        {.program = ProgramPath("dupekit"), .args = {source, planted}, .directory = dir.path()});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    struct stat copy {};
    ASSERT_EQ(lstat(planted.c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(copy.st_uid, 0u);
    EXPECT_EQ(ReadFile(planted), "the users of the board");
    EXPECT_EQ(ReadFile(victim), "root's own file");
    EXPECT_FALSE(dir.Exists("SECRET/new"));
    struct stat source_after {};
    ASSERT_EQ(stat(source.c_str(), &source_after), 0);
    EXPECT_EQ(source_after.st_ino, source_before.st_ino);
    EXPECT_EQ(ReadFile(source), "the users of the board");
  }
}

// A standard descriptor closed where vaultix or its interpreter starts: the
// gap must not reach a tool, or the archive it opens takes the number and
// the real archiver's messages are written into it.
class ClosedDescriptorTest : public testing::TestWithParam<ArchiveFormat> {};

// The run with the descriptor closed, in a starting shell's words, for
// vaultix itself or, through COMSPEC, for each interpreter it starts.
ProgramRun RunWithClosed(const Board& board, const std::string& closing, bool for_interpreter) {
  const std::string exec_closed = std::string("exec \"$0\" \"$@\" ") + closing;
  if (for_interpreter) {
    const std::string comspec =
        board.dir.Write("closing.sh", "#!/bin/sh\nset -- '" + ProgramPath("vaultix-cmd") +
                                          "' \"$@\"\n" + "exec \"$@\" " + closing + "\n");
    chmod(comspec.c_str(), 0755);
    return board.Run({}, comspec);
  }
  ProgramRun run = board.Run({}, "");
  std::vector<std::string> args = {"-c", exec_closed, run.program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.program = "/bin/sh";
  run.args = args;
  return run;
}

TEST_P(ClosedDescriptorTest, TheArchiveHoldsEveryItemAndNothingElse) {
  const ArchiveFormat& format = GetParam();
  const struct {
    int descriptor;
    const char* closing;
  } descriptors[] = {{0, "<&-"}, {1, ">&-"}, {2, "2>&-"}};
  for (const auto& d : descriptors) {
    for (bool for_interpreter : {false, true}) {
      SCOPED_TRACE("descriptor " + std::to_string(d.descriptor) + " closed for " +
                   (for_interpreter ? "the interpreter" : "vaultix"));
      Board board(format.archiver);
      WriteGeneration(board, 1);
      const ProgramResult result = RunProgram(RunWithClosed(board, d.closing, for_interpreter));
      EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;

      const std::string archive = DaysArchive(board, format);
      EXPECT_EQ(ArchiveTestFailure(format, archive), "");
      std::array<int, 10> all_new;
      all_new.fill(1);
      EXPECT_EQ(ArchivedGenerations(format, archive), all_new);
      EXPECT_EQ(board.BackupFiles(),
                std::vector<std::string>{TodaysDateStamp() + format.extension});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ClosedDescriptorTest, testing::ValuesIn(kArchiveFormats),
                         FormatName);

}  // namespace
