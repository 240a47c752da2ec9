// Power cuts at every sync point: the board on a file system that keeps only
// what was made durable, cut just before each sync of an archive run, an
// extract, a restore and a prune, and after the last.  What each cut leaves is read back: no
// archive is damaged and no earlier one lost, the event log is whole
// records, and whatever a program had said was done is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/archives/dated_board.h"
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

// Restore over live files that changed since: after every cut each live
// file is whole, the old data or the restored, and one restore said it
// restored is the restored.
TEST_P(PowerCutTest, WhatRestoreSaysItRestoredIsThereAfterEveryCut) {
  WriteGeneration(board_, 0);
  const ProgramResult backed_up = RunProgram(board_.Run({}, RealTools(board_)));
  ASSERT_EQ(backed_up.exit_status, 0) << backed_up.errors;
  WriteGeneration(board_, 1);
  fs_->Settle();
  const ProgramRun restore{.program = ProgramPath("vaultix-archive"),
                           .args = {"restore", TodaysDateStamp(), "--force"},
                           .directory = board_.dir.path(),
                           .env = {"DOSDRIVES=C=" + board_.dir.path()}};
  ProgramResult result;
  const std::vector<PowerCut> cuts = RunCut(restore, result);
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(Count(result.output, "restored "), kItemNames.size()) << result.output;
  for (size_t i = 0; i < cuts.size() && !HasFailure(); ++i) {
    SCOPED_TRACE("cut " + std::to_string(i) + " of " + std::to_string(cuts.size()));
    TempDir left;
    cuts[i].WriteInto(left.path());
    const std::string said = result.output.substr(0, cuts[i].output_bytes);
    for (const std::string_view item : kItemNames) {
      SCOPED_TRACE(std::string(item));
      const std::string live = "MAIN/" + std::string(item);
      ASSERT_TRUE(left.Exists(live)) << "a live file lost";
      const int generation = GenerationOf(item, ReadFile(left / live));
      EXPECT_TRUE(generation == 0 || generation == 1) << "a live file broken";
      if (said.find("restored " + DosName(item) + " as ") != std::string::npos) {
        EXPECT_EQ(generation, 0) << "said restored";
      }
    }
  }
}

// prune over archives of four days: every archive a cut leaves is whole,
// and the newest is always there.
TEST_P(PowerCutTest, EveryCutOfPruneLeavesTheNewestAndOnlyWholeArchives) {
  const ArchiveFormat& format = GetParam();
  const ProgramRun run = board_.Run({}, RealTools(board_));
  for (int days = 3; days >= 0; --days) {
    WriteGeneration(board_, days);
    ASSERT_EQ(RunProgram(run).exit_status, 0);
    if (days == 0) break;
    const std::string dated = board_.dir / ("BACKUP/" + StampDaysAgo(days) + format.extension);
    ASSERT_EQ(std::rename(DaysArchive(board_, format).c_str(), dated.c_str()), 0);
    DateAsNamed(dated);
  }
  fs_->Settle();
  const ProgramRun prune{.program = ProgramPath("vaultix-archive"),
                         .args = {"prune", "--keep-last", "1"},
                         .directory = board_.dir.path(),
                         .env = {"DOSDRIVES=C=" + board_.dir.path()}};
  ProgramResult result;
  const std::vector<PowerCut> cuts = RunCut(prune, result);
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  ASSERT_EQ(Count(result.output, "removed "), 3u) << result.output;
  for (size_t i = 0; i < cuts.size() && !HasFailure(); ++i) {
    SCOPED_TRACE("cut " + std::to_string(i) + " of " + std::to_string(cuts.size()));
    TempDir left;
    cuts[i].WriteInto(left.path());
    EXPECT_EQ(ArchiveTestFailure(format, Archive(left.path())), "") << "the newest";
    for (const std::string& name : NamesIn(left / "BACKUP")) {
      if (!name.ends_with(format.extension)) continue;
      EXPECT_EQ(ArchiveTestFailure(format, left / ("BACKUP/" + name)), "") << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archivers, PowerCutTest, testing::ValuesIn(kArchiveFormats), FormatName);

// With NONE the ten copies are the backup: after the first run every cut
// of the next holds each of them whole, old or new.
TEST(PowerCutNoneTest, EveryCutKeepsEachCopyWhole) {
  Board board("NONE");
  DurableFs fs(board.dir.path());
  if (!fs.refusal().empty()) GTEST_SKIP() << fs.refusal();
  const ProgramRun run = board.Run({}, RealTools(board));
  WriteGeneration(board, 0);
  ASSERT_EQ(RunProgram(run).exit_status, 0);
  WriteGeneration(board, 1);
  TempDir output;
  fs.KeepCuts(output / "stdout");
  const ProgramResult result = RunProgram(run);
  const std::vector<PowerCut> cuts = fs.Cuts();
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  for (size_t i = 0; i < cuts.size() && !testing::Test::HasFailure(); ++i) {
    SCOPED_TRACE("cut " + std::to_string(i) + " of " + std::to_string(cuts.size()));
    const bool last = i + 1 == cuts.size();
    TempDir left;
    cuts[i].WriteInto(left.path());
    for (const std::string_view item : kItemNames) {
      SCOPED_TRACE(std::string(item));
      const std::string copy = "BACKUP/" + DosName(item);
      ASSERT_TRUE(left.Exists(copy)) << "a copy lost";
      const int generation = GenerationOf(item, ReadFile(left / copy));
      EXPECT_EQ(generation, last ? 1 : generation == 0 ? 0 : 1) << "a copy broken";
    }
  }
}

}  // namespace
