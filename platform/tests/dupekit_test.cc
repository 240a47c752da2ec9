// dupekit SOURCE DESTINATION: the whole copy or the old destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// Runs the built dupekit and checks that the destination ends up as the whole copy or stays what
// it was. The failure tests also look for the message on the error output and list the destination
// directory, where a half-written temporary would show. For locking, LockedUpdate forks a process
// that rewrites the source in two halves; its constructor returns once the lock is held, so a
// dupekit started afterwards is sure to meet it. Finish then collects that process and must come
// before any check of the updated source.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // If stat fails, info stays zeroed and the mode reads as 0.
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a file swapped for a symbolic link to it would give a
  // different inode.
  lstat(path.c_str(), &info);
  return info.st_ino;
}

// A failed copy over bak/copy, which held "old bytes": a failing status,
// the reason on standard error, and the same bytes with no temporary file
// beside them.
void ExpectAFailedCopy(const ProgramResult& result, std::string_view reason, const TempDir& dir) {
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.errors.find(reason), std::string::npos) << result.errors;
  EXPECT_EQ(dir.Read("bak/copy"), "old bytes");
  EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"copy"});
}

// On Linux these two kinds of lock do not see each other on a local file, so a copier that checked
// for one kind would run straight through the other.
enum class LockStyle { kFlock, kLockf };

// A node's update of a board file under its lock: the first half of the new
// bytes, a pause, the second half, then the lock goes with the process.
class LockedUpdate {
 public:
  LockedUpdate(const std::string& path, LockStyle style, int hold_ms, const std::string& bytes) {
    // The child sends one byte through this pipe when it holds the lock, and the constructor waits
    // for it. Without that, dupekit might read the file before the update had begun.
    int ready[2];
    if (pipe(ready) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR);
      const bool locked =
          style == LockStyle::kFlock ? flock(fd, LOCK_EX) == 0 : lockf(fd, F_LOCK, 0) == 0;
      // The 52 bytes used below split into 26 and 26; with an odd length the second half is the
      // longer one.
      const size_t half = bytes.size() / 2;
      if (!locked || ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), half, 0) != ssize_t(half))
        _exit(1);
      // Sent after the file was emptied and half filled, so a copy that ignored the lock would be
      // visibly short.
      if (write(ready[1], "L", 1) != 1) _exit(1);
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      const size_t rest = bytes.size() - half;
      // _exit ends the child without running the exit handlers and destructors it inherited from
      // the test program. The end of the process also releases the lock, right after the second
      // half is written.
      _exit(pwrite(fd, bytes.data() + half, rest, off_t(half)) == ssize_t(rest) ? 0 : 1);
    }
    // The parent gives up its own write end so that a child that dies early leaves the pipe
    // without writers: read then returns 0 instead of blocking for good.
    close(ready[1]);
    char mark = 0;
    if (read(ready[0], &mark, 1) != 1) ADD_FAILURE() << "the update never took its lock";
    close(ready[0]);
  }
  // True when the update wrote all it meant to.
  bool Finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DupekitTest, CopiesTheBytesAndTheModificationTime) {
  TempDir dir;
  // The length is explicit because a string built from the bare literal would stop at the NUL
  // after "binary". The 16 bytes are the 15 written here and the literal's own closing NUL.
  std::string bytes("binary\0\r\n\x1a data", 16);
  std::string source = dir.Write("pcb/USERS", bytes);
  std::time_t when = LocalTime(1994, 3, 7, 2, 15, 8);
  SetModificationTime(source, when);
  // Being longer, the old copy would leave its tail behind if the new bytes were merely written
  // over it.
  dir.Write("bak/USERS", "an older copy that is longer than the new one");

  ProgramResult result = RunBuilt("dupekit", {source, dir / "bak/USERS"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(dir.Read("bak/USERS"), bytes);
  EXPECT_EQ(ModificationTime(dir / "bak/USERS"), when);
  EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"USERS"});
}

TEST(DupekitTest, TheCopyKeepsThePermissionsButNeverRuns) {
  TempDir dir;
  for (mode_t mode : {mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    std::string source = dir.Write("source", "x");
    chmod(source.c_str(), mode);
    ASSERT_EQ(RunBuilt("dupekit", {"source", "copy"}, dir.path()).exit_status, 0);
    // The execute bits are masked off: 0755 gives 0644, while 0640 and 0444 come through
    // unchanged. From the second round on, the copy replaces one with other permissions, which
    // must not carry over.
    EXPECT_EQ(ModeOf(dir / "copy"), mode & 0666) << std::oct << mode;
    chmod(source.c_str(), 0644);
  }
}

TEST(DupekitTest, AFailedCopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  dir.Write("source", "new bytes");
  dir.MakeDir("a directory");
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"missing", "bak/copy"}, "missing source"},
      {{"source", "nodir/copy"}, "missing directory"},
      {{"a directory", "bak/copy"}, "source is a directory"},
      {{"source", "bak"}, "destination is a directory"},
      {{"source"}, "one argument"},
      {{"source", "bak/copy", "extra"}, "three arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    dir.Write("bak/copy", "old bytes");
    ProgramResult result = RunBuilt("dupekit", c.args, dir.path());
    ExpectAFailedCopy(result, "dupekit: ", dir);
  }
}

TEST(DupekitTest, ADiskThatFillsLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("source", std::string(100000, 'x'));
  dir.Write("bak/copy", "old bytes");
  // A file size limit makes the disk full for dupekit alone.
  ProgramResult result =
      RunHost("/usr/bin/prlimit", {"--fsize=4096", ProgramPath("dupekit"), "source", "bak/copy"},
              dir.path());
  ExpectAFailedCopy(result, "cannot write", dir);
}

// What a killed copy left behind goes once it is a day old; a fresh one may
// belong to a copy still at work.
TEST(DupekitTest, TemporariesOfKilledCopiesAreRemovedOnceADayOld) {
  TempDir dir;
  dir.Write("source", "new bytes");
  dir.Write("bak/.dupekit-OLD123", "half a copy");
  dir.Write("bak/.dupekit-NEW123", "a copy at work");
  dir.Write("bak/.other-OLD123", "not ours");
  // Two days is well past the one-day limit. The other old file has the same age but a foreign
  // prefix, so age alone must not get a file removed.
  SetModificationTime(dir / "bak/.dupekit-OLD123", std::time(nullptr) - 2 * 24 * 3600);
  SetModificationTime(dir / "bak/.other-OLD123", std::time(nullptr) - 2 * 24 * 3600);
  ASSERT_EQ(RunBuilt("dupekit", {"source", "bak/copy"}, dir.path()).exit_status, 0);
  EXPECT_EQ(Entries(dir / "bak"),
            (std::vector<std::string>{".dupekit-NEW123", ".other-OLD123", "copy"}));
}

TEST(DupekitTest, DosPathsAreReadThroughTheDrives) {
  TempDir dir;
  dir.Write("Pcb/Users", "user records");
  dir.MakeDir("BAK");
  std::string root = Canonical(dir.path());
  // Case is ignored for what exists, so PCB\USERS finds Pcb/Users. The destination file does not
  // exist yet and gets its name as typed.
  ProgramResult result = RunBuilt("dupekit", {"C:\\PCB\\USERS", "C:\\BAK\\USERS"}, dir.path(),
                                  {"DOSDRIVES=C=" + root});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(dir.Read("BAK/USERS"), "user records");
}

// The board's lock on its file is waited for, whichever kind the node takes,
// so the copy is the whole update; a lock kept past the wait fails the copy
// and leaves both files as they were.
TEST(DupekitTest, ABoardFileLockedForAnUpdateIsCopiedOnceTheUpdateEnds) {
  const std::string update = "the new records of every user, written in two halves";
  // The margins are wide so that a busy machine does not change the outcome: 600 ms of holding
  // against a wait of 5 seconds, and 2500 ms against a wait of 1.
  const struct {
    const char* name;
    LockStyle style;
    int hold_ms;
    const char* wait_seconds;
    bool copied;
  } cases[] = {
      {"flock, let go within the wait", LockStyle::kFlock, 600, "5", true},
      {"lockf, let go within the wait", LockStyle::kLockf, 600, "5", true},
      {"flock, kept past the wait", LockStyle::kFlock, 2500, "1", false},
      {"lockf, kept past the wait", LockStyle::kLockf, 2500, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("pcb/USERS", "the old records");
    dir.Write("bak/USERS", "yesterday's copy");
    LockedUpdate node(dir / "pcb/USERS", c.style, c.hold_ms, update);
    ProgramResult result = RunBuilt("dupekit", {"pcb/USERS", "bak/USERS"}, dir.path(),
                                    {std::string("VAULTIX_LOCK_WAIT=") + c.wait_seconds});
    // In the cases that fail, dupekit gives up while the update is still running, so the second
    // half is certain to be in the file only after this call.
    EXPECT_TRUE(node.Finish());
    EXPECT_EQ(dir.Read("pcb/USERS"), update);
    if (c.copied) {
      EXPECT_EQ(result.exit_status, 0) << result.output;
      EXPECT_EQ(dir.Read("bak/USERS"), update);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_NE(result.errors.find("dupekit: pcb/USERS stayed locked"), std::string::npos)
          << result.errors;
      EXPECT_EQ(dir.Read("bak/USERS"), "yesterday's copy");
    }
    EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"USERS"});
  }
}

// Reading a FIFO without a writer, or a device, never ends: such a source
// fails at once, however it is named.
TEST(DupekitTest, ASourceThatIsNoRegularFileFailsAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "DLPATH.LST").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "ZEROLINK").c_str()), 0);
  const struct {
    const char* name;
    std::string source;
    std::vector<std::string> env;
  } cases[] = {
      {"a FIFO", "DLPATH.LST", {}},
      {"a device through a link", "ZEROLINK", {}},
      {"a device through a DOS path",
       "D:\\ZERO",
       {"DOSDRIVES=C=" + Canonical(dir.path()) + ";D=/dev"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("bak/copy", "old bytes");
    ProgramRun run{.program = ProgramPath("dupekit"),
                   .args = {c.source, "bak/copy"},
                   .directory = dir.path(),
                   .env = c.env,
                   .timeout_seconds = 10};
    const auto start = std::chrono::steady_clock::now();
    ProgramResult result = RunProgram(run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(result.exit_status, 1);
    ExpectAFailedCopy(result, "is not a file", dir);
  }
}

// A destination that is the source itself, by any name, would replace the
// board's own file with a copy of it.
TEST(DupekitTest, ADestinationThatIsTheSourceItselfIsRefused) {
  TempDir dir;
  dir.Write("pcb/USERS", "user records");
  // A hard link shares no path with the other name even after links are resolved, so comparing
  // paths cannot reveal it; comparing the files' identity can.
  ASSERT_EQ(link((dir / "pcb/USERS").c_str(), (dir / "pcb/HARDLINK").c_str()), 0);
  ASSERT_EQ(symlink("pcb", (dir / "alias").c_str()), 0);
  // A copy moved into place would hold the same bytes under a new inode, so the contents alone
  // could not show that the board's file had been replaced.
  const ino_t inode = InodeOf(dir / "pcb/USERS");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"the same path", {"pcb/USERS", "pcb/USERS"}, {}},
      {"another spelling", {"pcb/USERS", "pcb/../pcb/./USERS"}, {}},
      {"through a linked directory", {"pcb/USERS", "alias/USERS"}, {}},
      {"a DOS path", {"pcb/USERS", "C:\\PCB\\users"}, {"DOSDRIVES=C=" + Canonical(dir.path())}},
      {"a hard link", {"pcb/USERS", "pcb/HARDLINK"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunBuilt("dupekit", c.args, dir.path(), c.env);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("itself; not copied"), std::string::npos) << result.errors;
    EXPECT_EQ(InodeOf(dir / "pcb/USERS"), inode);
    // Had one of the two names been replaced, they would no longer share an inode, and later
    // changes to one would not reach the other.
    EXPECT_EQ(InodeOf(dir / "pcb/HARDLINK"), inode);
    EXPECT_EQ(dir.Read("pcb/USERS"), "user records");
    EXPECT_EQ(Entries(dir / "pcb"), (std::vector<std::string>{"HARDLINK", "USERS"}));
  }
}

}  // namespace
