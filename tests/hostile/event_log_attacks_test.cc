// The event log on ground that others share: in a directory that other
// users write, where a link can be planted or swapped in, and locked by
// other programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The event log's entry by its place in vaultix.cfg.
constexpr size_t kEventLog = 6;

// The event log in a directory that other users write, and locked by other
// programs.

constexpr const char* kSecret = "root's own, mode 0600\n";

// A board whose event log is LOGS\EVENTLOG.TXT, LOGS open to everyone, and
// a root-only file beside the board.
struct SharedLogBoard {
  SharedLogBoard() : board("ZIP") {
    chmod(board.dir.path().c_str(), 0755);
    logs = board.dir.MakeDir("LOGS");
    chmod(logs.c_str(), 0777);
    secret = board.dir.Write("SECRET", kSecret);
    chmod(secret.c_str(), 0600);
    board.entries[kEventLog] = "LOGS\\EVENTLOG.TXT";
    board.WriteConfig();
  }
  std::string Log() const { return logs + "/EVENTLOG.TXT"; }

  Board board;
  std::string logs, secret;
};

TEST(EventLogAttackTest, LinkPlantedByAnotherUserIsNotFollowed) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  SharedLogBoard shared;
  ASSERT_TRUE(AsAttacker([&] {
    if (symlink(shared.secret.c_str(), shared.Log().c_str()) != 0) _exit(1);
  }));
  const ProgramResult result = RunProgram(shared.board.Run({}, RealTools(shared.board)));
  EXPECT_EQ(result.exit_status, 75);
  EXPECT_NE(result.output.find(ErrorStopText("Path/File access error")), std::string::npos)
      << result.output;
  EXPECT_EQ(ReadFile(shared.secret), kSecret);
  EXPECT_NE(result.errors.find("vaultix: event log LOGS\\EVENTLOG.TXT (" + shared.Log() +
                               ") is a link that another user (uid " +
                               std::to_string(AttackerUid()) + ") owns; not followed"),
            std::string::npos)
      << result.errors;
}

// The attacker swaps a link of theirs in and out while runs look for the
// log: each run writes a file of its own or refuses; the root-only file
// never changes.
TEST(EventLogAttackTest, LinkSwappedInDuringRunsNeverLeadsTheRecordAway) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  constexpr int kRuns = 6;
  SharedLogBoard shared;
  const std::string planted = shared.logs + "/planted";
  AttackerLoop swapper(
      [&] {
        unlink(planted.c_str());
        symlink(shared.secret.c_str(), planted.c_str());
        rename(planted.c_str(), shared.Log().c_str());
        unlink(shared.Log().c_str());
      },
      120);
  int refused = 0;
  for (int run = 0; run < kRuns; ++run) {
    const ProgramResult result = RunProgram(shared.board.Run({}, RealTools(shared.board)));
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 75) << result.exit_status;
    refused += result.exit_status == 75;
  }
  const long attempts = swapper.Stop();
  EXPECT_EQ(ReadFile(shared.secret), kSecret);
  RecordProperty("attempts", static_cast<int>(attempts));
  std::printf("%ld swaps by the attacker over %d runs, %d of them refused the log\n", attempts,
              kRuns, refused);
}

TEST(EventLogAttackTest, OperatorsOwnLinkIsFollowed) {
  SharedLogBoard shared;
  ASSERT_EQ(symlink("../REAL.LOG", shared.Log().c_str()), 0);
  const ProgramResult result = RunProgram(shared.board.Run({}, RealTools(shared.board)));
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.errors, "");
  const std::string log = shared.board.dir.Read("REAL.LOG");
  EXPECT_EQ(log.size(), kEventLogRecordSize);
  EXPECT_EQ(EventLogProblem(log), "");
}

// Another program's lock on the log, of either kind.
constexpr ForeignLockKind kLockKinds[] = {ForeignLockKind::kFlock, ForeignLockKind::kLockf};

const char* NameOf(ForeignLockKind kind) {
  return kind == ForeignLockKind::kFlock ? "flock" : "lockf";
}

std::string EarlierRecord() {
  return RecordText("11-30-2026", "02:00:00");
}

TEST(EventLogLockTest, ALockHeldBrieflyIsWaitedFor) {
  for (const ForeignLockKind kind : kLockKinds) {
    SCOPED_TRACE(NameOf(kind));
    SharedLogBoard shared;
    WriteFile(shared.Log(), EarlierRecord());
    ForeignLock lock(shared.Log(), kind);
    ASSERT_TRUE(lock.locked());
    // Released only once the run has done its ten items and met the lock.
    std::string log_at_release;
    std::thread holder([&] {
      for (int i = 0; i < 600 && shared.board.Lines().size() < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      log_at_release = ReadFile(shared.Log());
      lock.Release();
    });
    const ProgramResult result = RunProgram(shared.board.Run({}, RealTools(shared.board)));
    holder.join();
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(log_at_release, EarlierRecord()) << "the record went in past the lock";
    const std::string log = ReadFile(shared.Log());
    EXPECT_EQ(log.size(), 2 * kEventLogRecordSize);
    EXPECT_EQ(log.substr(0, kEventLogRecordSize), EarlierRecord());
    EXPECT_EQ(EventLogProblem(log), "");
  }
}

TEST(EventLogLockTest, ALockHeldPastTheWaitStopsTheRunAndLeavesTheLog) {
  for (const ForeignLockKind kind : kLockKinds) {
    SCOPED_TRACE(NameOf(kind));
    SharedLogBoard shared;
    WriteFile(shared.Log(), EarlierRecord());
    ForeignLock lock(shared.Log(), kind);
    ASSERT_TRUE(lock.locked());
    const ProgramResult result = RunStoppedByAHeldLock(shared.board);
    lock.Release();
    EXPECT_EQ(result.output.find("Thanks for using"), std::string::npos);
    EXPECT_EQ(ReadFile(shared.Log()), EarlierRecord());
    EXPECT_NE(result.errors.find("vaultix: event log LOGS\\EVENTLOG.TXT (" + shared.Log() +
                                 ") stayed locked by another program for 1 seconds"),
              std::string::npos)
        << result.errors;
  }
}

}  // namespace
