// The shipped systemd units' command lines, carried out as systemd sets up
// each one (see unit_runner.h for what that cannot show), on a board laid
// out by the shipped make-board.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/archives/dated_board.h"
#include "tests/documented/doc_blocks.h"
#include "tests/documented/unit_runner.h"
#include "tests/support/run_program.h"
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
// off-site unit skipped: nothing fails, so nothing is mailed.
TEST_F(SystemdUnits, TheOffsiteUnitIsSkippedUntilARemoteIsNamed) {
  for (const bool shipped : {false, true}) {
    SCOPED_TRACE(shipped ? "the shipped offsite.env" : "no offsite.env");
    if (shipped) WriteFile(board_ + "/offsite.env", SourceFile("examples/offsite.env"));
    const UnitRun run = Start("vaultix-offsite.service");
    EXPECT_EQ(run.result, UnitResult::kSkipped) << run.journal;
  }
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
