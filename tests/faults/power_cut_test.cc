// Power cuts at every sync point: the board on a file system that keeps only
// what was made durable, cut just before each sync of an archive run and of
// an extract, and after the last.  What each cut leaves is read back: no
// archive is damaged and no earlier one lost, the event log is whole
// records, and whatever a program had said was done is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/durable_fs.h"
#include "tests/faults/fault_board.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

class PowerCutTest : public testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override {
    fs_ = std::make_unique<DurableFs>(board_.dir.path());
    if (!fs_->refusal().empty()) GTEST_SKIP() << fs_->refusal();
  }

  // Runs the program with a cut kept before each of its syncs.
  std::vector<PowerCut> RunCut(ProgramRun run, ProgramResult& result) {
    run.output_file = output_ / "stdout";
    fs_->KeepCuts(run.output_file);
    result = RunProgram(run);
    return fs_->Cuts();
  }

  std::string Archive(const std::string& root) const {
    return root + "/BACKUP/" + TodaysDateStamp() + GetParam().extension;
  }

  Board board_{GetParam().archiver};
  TempDir output_;
  std::unique_ptr<DurableFs> fs_;
};

TEST_P(PowerCutTest, EveryCutOfTwoRunsLeavesWholeArchivesAndRecords) {
  const ArchiveFormat& format = GetParam();
  const ProgramRun run = board_.Run({}, RealTools(board_));
  for (int generation = 0; generation < 2; ++generation) {
    SCOPED_TRACE("run " + std::to_string(generation));
    WriteGeneration(board_, generation);
    ProgramResult result;
    const std::vector<PowerCut> cuts = RunCut(run, result);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    for (size_t i = 0; i < cuts.size() && !HasFailure(); ++i) {
      SCOPED_TRACE("cut " + std::to_string(i) + " of " + std::to_string(cuts.size()));
      const bool last = i + 1 == cuts.size();
      TempDir left;
      cuts[i].WriteInto(left.path());
      const std::string archive = Archive(left.path());
      if (generation == 0 && !last && access(archive.c_str(), F_OK) != 0) {
        continue;  // the first archive is not there yet
      }
      ASSERT_EQ(ArchiveTestFailure(format, archive), "");
      for (const int archived : ArchivedGenerations(format, archive)) {
        // The first run's items appear one by one; after that none is lost.
        if (generation == 1 || last) {
          EXPECT_GE(archived, 0);
        }
        if (last) {
          EXPECT_EQ(archived, generation);
        }
      }
      const std::string log =
          left.Exists("EVENTLOG.TXT") ? ReadFile(left / "EVENTLOG.TXT") : std::string();
      EXPECT_EQ(EventLogProblem(log), "");
      const size_t records = log.size() / kEventLogRecordSize;
      if (last) {
        EXPECT_EQ(records, static_cast<size_t>(generation + 1)) << "the run ended";
      } else {
        EXPECT_TRUE(records == static_cast<size_t>(generation) ||
                    records == static_cast<size_t>(generation + 1))
            << records;
      }
    }
  }
}

TEST_P(PowerCutTest, WhatExtractSaysItExtractedIsThereAfterEveryCut) {
  WriteGeneration(board_, 0);
  const ProgramResult backed_up = RunProgram(board_.Run({}, RealTools(board_)));
  ASSERT_EQ(backed_up.exit_status, 0) << backed_up.errors;
  const std::string stamp = TodaysDateStamp();
  ProgramRun extract{.program = ProgramPath("vaultix-archive"),
                     .args = {"extract", stamp},
                     .directory = board_.dir.path(),
                     .env = {"DOSDRIVES=C=" + board_.dir.path()}};
  ProgramResult result;
  const std::vector<PowerCut> cuts = RunCut(extract, result);
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  size_t said_at_end = 0;
  for (size_t i = 0; i < cuts.size() && !HasFailure(); ++i) {
    SCOPED_TRACE("cut " + std::to_string(i) + " of " + std::to_string(cuts.size()));
    TempDir left;
    cuts[i].WriteInto(left.path());
    std::istringstream said(result.output.substr(0, cuts[i].output_bytes));
    size_t lines = 0;
    for (std::string line; std::getline(said, line);) {
      if (!line.starts_with("extracted ")) continue;
      ++lines;
      const std::string name = line.substr(10, line.find(' ', 10) - 10);
      const std::string member = stamp + "/" + name;
      ASSERT_TRUE(left.Exists(member)) << line << ", yet a cut now loses it";
      const std::string bytes = ReadFile(left / member);
      bool whole = false;
      for (const std::string_view item : kItemNames) {
        whole = whole || (DosName(item) == name && GenerationOf(item, bytes) == 0);
      }
      EXPECT_TRUE(whole) << member << " is not what was backed up";
    }
    said_at_end = lines;
  }
  EXPECT_EQ(said_at_end, kItemNames.size()) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Archivers, PowerCutTest, testing::ValuesIn(kArchiveFormats), FormatName);

}  // namespace
