// The shipped systemd units' command lines, carried out as systemd sets up
// each one (see unit_runner.h for what that cannot show), on a board laid
// out by the shipped make-board.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/archives/dated_board.h"
#include "tests/documented/doc_blocks.h"
#include "tests/documented/unit_runner.h"
#include "tests/support/run_program.h"
#include "tests/support/sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

class SystemdUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult made = RunProgram(
        {.program = "/bin/sh", .args = {VAULTIX_SOURCE_DIR "/examples/make-board.sh", board_}});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    root_.MakeDir("log");  // the LogsDirectory= that systemd would make
  }

  // The shipped unit with the example's paths turned into this board's and
  // the built programs.
  std::string Unit(const std::string& name) const {
    const std::string bin = ProgramPath("vaultix").substr(0, ProgramPath("vaultix").rfind('/'));
    std::string unit = SourceFile("examples/" + name);
    unit = ReplaceAll(unit, "/srv/pcb/PCB", board_);
    unit = ReplaceAll(unit, "C=/srv/pcb", "C=" + root_.path());
    unit = ReplaceAll(unit, "/var/log/vaultix", root_ / "log");
    return ReplaceAll(unit, "/usr/bin/vaultix", bin + "/vaultix");
  }

  UnitRun Start(const std::string& name) const {
    return RunServiceUnit(Unit(name), {"VAULTIX_CLOCK=" + PinnedClock()});
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
};

// Every night leaves its screen in run.log and the same screen in UTF-8
// beside it, whether the run worked or not.
TEST_F(SystemdUnits, TheBackupLeavesItsScreenAndItsUtf8Copy) {
  const struct {
    const char* night;
    const char* missing;  // a board file gone for the night, or null
    UnitResult result;
    const char* screen;
  } nights[] = {
      {"a good night", nullptr, UnitResult::kSucceeded, "All user files successfully backed up"},
      {"a failed night", "MAIN/CNAMES.add", UnitResult::kFailed, "Backup INCOMPLETE"},
  };
  for (const auto& night : nights) {
    SCOPED_TRACE(night.night);
    if (night.missing) std::remove((root_ / ("PCB/" + std::string(night.missing))).c_str());
    const UnitRun run = Start("vaultix-backup.service");
    EXPECT_EQ(run.result, night.result) << run.journal;
    const std::string screen = root_.Read("log/run.log");
    EXPECT_NE(screen.find(night.screen), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\xe2\x95\x90"), std::string::npos) << "code page 437, not UTF-8";
    const std::string utf8 = root_.Read("log/run.utf8.log");
    EXPECT_NE(utf8.find(night.screen), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("\xe2\x95\x90"), std::string::npos) << "the frame, U+2550";
  }
}

// A board with no offsite.env, or the shipped one naming no remote, has the
// off-site units skipped: nothing fails, so nothing is mailed.
TEST_F(SystemdUnits, TheOffsiteUnitsAreSkippedUntilARemoteIsNamed) {
  for (const char* unit : {"vaultix-offsite.service", "vaultix-offsite-check.service"}) {
    std::remove((board_ + "/offsite.env").c_str());
    for (const bool shipped : {false, true}) {
      SCOPED_TRACE(std::string(unit) +
                   (shipped ? ", the shipped offsite.env" : ", no offsite.env"));
      if (shipped) WriteFile(board_ + "/offsite.env", SourceFile("examples/offsite.env"));
      const UnitRun run = Start(unit);
      EXPECT_EQ(run.result, UnitResult::kSkipped) << run.journal;
    }
  }
}

// The monthly check, against rclone's SFTP server on 127.0.0.1 after the
// night's units sent two archives: it succeeds on a good month, and fails,
// which mails its journal lines, naming a copy gone or replaced at the
// remote; after the next night's send it succeeds again.
TEST_F(SystemdUnits, TheMonthlyCheckFailsNamingTheCopyNotAsSent) {
  root_.MakeDir("served");
  const SftpServer server(root_ / "served", root_.MakeDir("rclone"));
  ReadyForOffsite(board_, root_.MakeDir("sysop"));
  std::vector<std::string> env = server.Environment();
  env.push_back("VAULTIX_CLOCK=" + PinnedClock());
  const auto start = [&](const std::string& name) { return RunServiceUnit(Unit(name), env); };
  ASSERT_EQ(start("vaultix-backup.service").result, UnitResult::kSucceeded);
  const std::string today = TodaysDateStamp() + ".ZIP", yesterday = StampDaysAgo(1) + ".ZIP";
  WriteFile(board_ + "/BACKUP/" + yesterday, ReadFile(board_ + "/BACKUP/" + today));
  DateAsNamed(board_ + "/BACKUP/" + yesterday);
  const std::string copy = root_ / ("served/board/" + today + ".age");
  const struct {
    const char* month;
    std::function<void()> befall;
    std::string journal_says;  // empty: the unit succeeds
  } months[] = {
      {"a good month", [] {}, ""},
      {"the copy deleted", [&] { ASSERT_EQ(unlink(copy.c_str()), 0); },
       "MISSING: " + today + ".age was sent, and is not at the remote"},
      {"a copy of the same size planted",
       [&] { WriteFile(copy, std::string(ReadFile(copy).size(), 'x')); },
       "CHANGED: " + today + ".age (its bytes are not the ones signed)"},
  };
  for (const auto& month : months) {
    SCOPED_TRACE(month.month);
    // The night's verify starts the send on its success (its OnSuccess=).
    ASSERT_EQ(start("vaultix-archive.service").result, UnitResult::kSucceeded);
    const UnitRun sent = start("vaultix-offsite.service");
    ASSERT_EQ(sent.result, UnitResult::kSucceeded) << sent.journal;
    month.befall();
    const UnitRun checked = start("vaultix-offsite-check.service");
    EXPECT_NE(checked.journal.find("good: " + yesterday + ".age"), std::string::npos)
        << checked.journal;
    if (month.journal_says.empty()) {
      EXPECT_EQ(checked.result, UnitResult::kSucceeded) << checked.journal;
    } else {
      EXPECT_EQ(checked.result, UnitResult::kFailed) << checked.journal;
      EXPECT_NE(checked.journal.find(month.journal_says), std::string::npos) << checked.journal;
    }
  }
  ASSERT_EQ(start("vaultix-archive.service").result, UnitResult::kSucceeded);
  ASSERT_EQ(start("vaultix-offsite.service").result, UnitResult::kSucceeded);
  EXPECT_EQ(start("vaultix-offsite-check.service").result, UnitResult::kSucceeded);
}

// A month missed while the machine was off is checked at the boot, with
// the night's units: in every order systemd may start them the check comes
// after the send (itself started by the verify's success), never beside it.
TEST_F(SystemdUnits, AtBootTheMonthlyCheckWaitsForTheNightsSend) {
  std::map<std::string, std::string> units;
  for (const char* name : {"vaultix-backup.service", "vaultix-archive.service",
                           "vaultix-offsite.service", "vaultix-offsite-check.service"})
    units[name] = Unit(name);
  const auto orders = OrdersSystemdMayChoose(units);
  ASSERT_FALSE(orders.empty());
  for (const std::vector<std::string>& order : orders)
    EXPECT_EQ(order.back(), "vaultix-offsite-check.service") << order.front() << " first";
}

// The boot after a night the machine was off: both timers elapse at once and
// systemd queues both units. In every order it may start them, the morning's
// verify finds the backup the boot made, and prune runs.
TEST_F(SystemdUnits, AfterANightOffTheBootsBackupGoesBeforeItsVerify) {
  ASSERT_EQ(Start("vaultix-backup.service").result, UnitResult::kSucceeded);
  const std::string backup = board_ + "/BACKUP/";
  const std::string before_the_night_off = backup + StampDaysAgo(2) + ".ZIP";
  ASSERT_EQ(
      std::rename((backup + TodaysDateStamp() + ".ZIP").c_str(), before_the_night_off.c_str()), 0);
  DateAsNamed(before_the_night_off);
  const std::map<std::string, std::string> units = {
      {"vaultix-backup.service", Unit("vaultix-backup.service")},
      {"vaultix-archive.service", Unit("vaultix-archive.service")}};
  for (const std::vector<std::string>& order : OrdersSystemdMayChoose(units)) {
    SCOPED_TRACE(order.front() + " first");
    std::remove((backup + TodaysDateStamp() + ".ZIP").c_str());
    std::map<std::string, UnitRun> runs;
    for (const std::string& name : order) runs[name] = Start(name);
    EXPECT_EQ(runs["vaultix-backup.service"].result, UnitResult::kSucceeded);
    EXPECT_EQ(runs["vaultix-archive.service"].result, UnitResult::kSucceeded)
        << runs["vaultix-archive.service"].journal;
  }
}

}  // namespace
