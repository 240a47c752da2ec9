// The three archivers in a backup directory that another user can write
// (mode 0777, no sticky bit), and beside programs that lock the archive:
// what is archived is only the run's own loose copy, the archive is never
// wider than its members, never one of theirs, and never updated past a
// lock or by two updates at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSecret[] = "root's secret: not for any archive\n";

// The adapter that the archive line of a format runs.
const char* ToolOf(const ArchiveFormat& format) {
  const std::string archiver = format.archiver;
  return archiver == "ZIP" ? "pkzip" : archiver == "ARJ" ? "arj" : "pak";
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

bool HasWorkDirectory(const std::string& directory) {
  for (const std::string& name : NamesIn(directory)) {
    if (name.rfind(".vaultix-work-", 0) == 0) return true;
  }
  return false;
}

class ArchiverAttackTest : public ::testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override {
    if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
    chmod(root_.path().c_str(), 0755);
    backup_ = root_.MakeDir("BACKUP");
    chmod(backup_.c_str(), 0777);
    secret_ = root_.Write("secret", kSecret);
    chmod(secret_.c_str(), 0600);
  }

  std::string Archive() const { return backup_ + "/12-24-26" + GetParam().extension; }

  // The archive line of the run, for one file, with environment changes.
  ProgramRun Add(const std::string& file, std::vector<std::string> env = {}) const {
    const std::string tool = ToolOf(GetParam());
    std::vector<std::string> args = {tool == "pkzip" ? "-ex" : "a", backup_ + "/12-24-26", file};
    return {.program = ProgramPath(tool), .args = args, .directory = root_.path(), .env = env};
  }

  // A loose copy in BACKUP, made as dupekit makes it.
  std::string Copy(const std::string& name, const std::string& bytes, mode_t mode = 0600) const {
    const std::string path = root_.Write("BACKUP/" + name, bytes);
    chmod(path.c_str(), mode);
    return path;
  }

  TempDir root_;
  std::string backup_, secret_;
};

// A link to the secret, another user's file or a FIFO in place of the loose copy:
// refused with a reason, nothing archived, no work directory left.
TEST_P(ArchiverAttackTest, AMemberThatIsNotTheRunsOwnFileIsRefused) {
  const struct {
    const char* what;
    void (*plant)(const std::string& users, const std::string& secret);
    const char* reason;
  } cases[] = {
      {"a link",
       [](const std::string& users, const std::string& secret) {
         symlink(secret.c_str(), users.c_str());
       },
       "is a link"},
      {"another user's file",
       [](const std::string& users, const std::string&) { WriteFile(users, "planted\n"); },
       "belongs to another user"},
      {"a FIFO, which must not hang the archiver",
       [](const std::string& users, const std::string&) { mkfifo(users.c_str(), 0666); },
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string users = backup_ + "/USERS";
    ASSERT_TRUE(AsAttacker([&] { c.plant(users, secret_); }));
    ProgramRun add = Add(users);
    add.timeout_seconds = 10;
    const ProgramResult result = RunProgram(add);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE((result.output + result.errors).find(c.reason), std::string::npos)
        << result.output << result.errors;
    EXPECT_FALSE(Exists(Archive()));
    EXPECT_FALSE(HasWorkDirectory(backup_));
    unlink(users.c_str());
  }
}

// The attacker renames links to the secret over BACKUP/USERS for as long as
// the run lasts.  The secret is never archived; when a link was there as the
// archiver opened the copy, the user file fails with a reason and its copy
// is not deleted; a link put there after the delete is named as left behind.  How many runs the
// attacker caught depends on the machine's load: it is reported.
TEST_P(ArchiverAttackTest, ALinkSwappedInForTheCopyDuringARunIsNeverArchived) {
  constexpr int kRuns = 4;
  long attempts = 0;
  int refused = 0;
  for (int trial = 0; trial < kRuns; ++trial) {
    Board board(GetParam().archiver);
    chmod(board.dir.path().c_str(), 0755);
    const std::string backup = board.dir / "BACKUP";
    chmod(backup.c_str(), 0777);
    const std::string comspec = WriteRecordingInterpreter(board.dir.path(), board.Log());
    AttackerLoop loop(
        [&] {
          const std::string link = backup + "/.link";
          symlink(secret_.c_str(), link.c_str());
          rename(link.c_str(), (backup + "/USERS").c_str());
        },
        60);
    const ProgramResult result = RunProgram(board.Run({"DISPLAY"}, comspec));
    attempts += loop.Stop();
    // A link caught as the archiver opened the copy refuses the user file; one
    // renamed in after its delete line is a copy left behind, and said so.
    const bool users_refused =
        result.errors.find("USERS is a link; not archived") != std::string::npos;
    if (users_refused) ++refused;
    if (result.exit_status != 0 && !users_refused) {
      EXPECT_NE(result.errors.find("cannot delete BACKUP\\USERS "), std::string::npos)
          << result.errors;
    }
    const std::string archive = DaysArchive(board, GetParam());
    if (Exists(archive)) {
      EXPECT_EQ(ReadFile(archive).find("root's secret"), std::string::npos);
      for (const auto& [name, bytes] : ArchiveEntries(GetParam(), archive)) {
        EXPECT_NE(bytes, kSecret) << name << " holds the secret";
      }
    }
    int deletes = 0;
    for (const std::string& line : board.Lines()) {
      if (line.rfind("del ", 0) != 0) continue;
      ++deletes;
      const size_t at = line.find("\\USERS");
      if (users_refused) {
        EXPECT_FALSE(at != std::string::npos && line.compare(at, 7, "\\USERS.") != 0) << line;
      }
    }
    // The other items were archived and deleted, and the user file too
    // when no link stood in its place.
    EXPECT_EQ(deletes, users_refused ? 9 : 10) << result.errors;
  }
  RecordProperty("attacker_renames", std::to_string(attempts));
  RecordProperty("runs_refused", std::to_string(refused));
  std::cout << GetParam().archiver << ": " << kRuns << " runs, " << attempts
            << " links renamed over the copy, " << refused << " runs caught one\n";
}

// The archive's mode is no wider than the narrowest member's, whatever the
// umask: a 0600 source never gives an archive others can read.  And no
// umask leaves a work directory behind.
TEST_P(ArchiverAttackTest, TheArchiveIsNoWiderThanItsNarrowestMember) {
  const struct {
    mode_t umask, first, second;
  } cases[] = {
      {022, 0600, 0600}, {022, 0644, 0600}, {022, 0640, 0644},  {0, 0600, 0666},    {0, 0644, 0644},
      {077, 0644, 0644}, {027, 0664, 0660}, {0177, 0644, 0600}, {0377, 0644, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << ", members " << c.first
                                      << " then " << c.second);
    unlink(Archive().c_str());
    const mode_t old = umask(c.umask);
    const ProgramResult first = RunProgram(Add(Copy("USERS", "u\r\n", c.first)));
    const mode_t after_first = StatOf(Archive()).st_mode & 07777;
    const ProgramResult second = RunProgram(Add(Copy("CNAMES", "c\r\n", c.second)));
    umask(old);
    ASSERT_EQ(first.exit_status, 0) << first.output;
    ASSERT_EQ(second.exit_status, 0) << second.output;
    EXPECT_EQ(after_first, 0666 & ~c.umask & c.first);
    EXPECT_EQ(StatOf(Archive()).st_mode & 07777, 0666 & ~c.umask & c.first & c.second);
    // A umask that takes the owner's bits leaves no work directory either.
    EXPECT_FALSE(HasWorkDirectory(backup_));
  }
}

// An archive of today's name planted by the attacker, open to everyone: it
// is not updated, not copied into one of ours with its mode, and not written.
TEST_P(ArchiverAttackTest, APlantedArchiveIsNeverUpdated) {
  const std::string users = Copy("USERS", "the user file\r\n");
  // A real archive of the format, made elsewhere, planted under today's name.
  TempDir elsewhere;
  const std::string tool = ToolOf(GetParam());
  const ProgramResult made = RunProgram(
      {.program = ProgramPath(tool),
       .args = {tool == "pkzip" ? "-ex" : "a", elsewhere / "day", root_.Write("DIR.LST", "d")},
       .directory = elsewhere.path()});
  ASSERT_EQ(made.exit_status, 0) << made.output;
  const std::string planted = ReadFile(elsewhere / (std::string("day") + GetParam().extension));
  ASSERT_TRUE(AsAttacker([&] {
    WriteFile(Archive(), planted);
    chmod(Archive().c_str(), 0666);
  }));

  const ProgramResult result = RunProgram(Add(users));
  EXPECT_NE(result.exit_status, 0) << result.output;
  EXPECT_NE(result.errors.find("belongs to another user"), std::string::npos) << result.errors;
  const struct stat after = StatOf(Archive());
  EXPECT_EQ(after.st_uid, AttackerUid());
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(ReadFile(Archive()), planted);
  EXPECT_FALSE(HasWorkDirectory(backup_));
}

// Another program's lock on the archive, flock or lockf, is waited for and
// never broken.
using LockKind = ForeignLockKind;

TEST_P(ArchiverAttackTest, AnotherProgramsLockIsWaitedForAndNeverBroken) {
  ASSERT_EQ(RunProgram(Add(Copy("USERS", "u\r\n"))).exit_status, 0);
  for (LockKind kind : {LockKind::kFlock, LockKind::kLockf}) {
    SCOPED_TRACE(kind == LockKind::kFlock ? "flock" : "lockf");
    const std::string before = ReadFile(Archive());
    ForeignLock past_the_wait(Archive(), kind, 30'000);
    ASSERT_TRUE(past_the_wait.locked());
    const auto start = Clock::now();
    const ProgramResult refused = RunProgram(Add(Copy("CNAMES", "c\r\n"), {"VAULTIX_LOCK_WAIT=1"}));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    past_the_wait.Release();
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE((refused.output + refused.errors).find("locked"), std::string::npos)
        << refused.output << refused.errors;
    EXPECT_EQ(ReadFile(Archive()), before);
    EXPECT_FALSE(HasWorkDirectory(backup_));

    ForeignLock brief(Archive(), kind, 1'500);
    ASSERT_TRUE(brief.locked());
    const std::string name = kind == LockKind::kFlock ? "DIR.LST" : "MAIN.PTH";
    const ProgramResult waited = RunProgram(Add(Copy(name, name), {"VAULTIX_LOCK_WAIT=20"}));
    brief.WaitForItsEnd();
    EXPECT_EQ(waited.exit_status, 0) << waited.output << waited.errors;
    EXPECT_EQ(ArchiveEntries(GetParam(), Archive())[name], name);
  }
}

// While the update runs, the old archive stays locked against other
// programs' record locks, until the new archive has replaced it.
TEST_P(ArchiverAttackTest, TheArchiveStaysLockedForTheWholeUpdate) {
  ASSERT_EQ(RunProgram(Add(Copy("USERS", "u\r\n"))).exit_status, 0);
  // Large and incompressible, so that the update takes a while.
  std::string noise(24 << 20, '\0');
  const int random = open("/dev/urandom", O_RDONLY);
  for (size_t done = 0; done < noise.size();)
    done += read(random, noise.data() + done, noise.size() - done);
  close(random);
  const std::string cnames = Copy("CNAMES", noise);
  const int old_archive = open(Archive().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(old_archive, 0);

  ProgramResult result;
  std::atomic<bool> finished = false;
  std::thread update([&] {
    result = RunProgram(Add(cnames));
    finished = true;
  });
  long looks = 0, unlocked = 0;
  while (!finished) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // Counted only while the update is surely on: its work directory is
    // made after its locks are taken and removed before they are let go.
    const bool before = HasWorkDirectory(backup_);
    fcntl(old_archive, F_GETLK, &probe);
    if (before && HasWorkDirectory(backup_)) {
      ++looks;
      if (probe.l_type == F_UNLCK) ++unlocked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  update.join();
  close(old_archive);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_GT(looks, 0);
  EXPECT_EQ(unlocked, 0) << "of " << looks << " looks during the update";
  std::cout << GetParam().archiver << ": " << looks << " looks at the lock during the update, "
            << unlocked << " found it free\n";
}

// Two updates of one archive at once, with no run to order them: every
// entry of both is in the archive.
TEST_P(ArchiverAttackTest, TwoUpdatesAtOnceLoseNoEntry) {
  constexpr int kTrials = 4;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    unlink(Archive().c_str());
    std::vector<std::string> names = {"USERS", "CNAMES", "DIR.LST", "MAIN.PTH"};
    std::vector<std::thread> updates;
    std::vector<ProgramResult> results(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string file = Copy(names[i], "bytes of " + names[i]);
      updates.emplace_back([&, i, file] { results[i] = RunProgram(Add(file)); });
    }
    for (std::thread& update : updates) update.join();
    std::map<std::string, std::string> entries = ArchiveEntries(GetParam(), Archive());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(results[i].exit_status, 0) << results[i].output;
      EXPECT_EQ(entries[names[i]], "bytes of " + names[i]) << names[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachFormat, ArchiverAttackTest, testing::ValuesIn(kArchiveFormats),
                         FormatName);

}  // namespace
