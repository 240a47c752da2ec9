// The archive run on a disk that fails one operation: the N-th create,
// write, read, fsync, rename or close of the board's file system fails with
// ENOSPC, EDQUOT, EIO, EROFS or EMFILE, at points spread over a whole run.
// Whatever fails, the archive stays whole and loses no item, the live files
// and the earlier records stay as they were, and a run that says every item
// was archived (its exit status, its record) has archived every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#include "tests/app/board_fixture.h"
#include "tests/faults/durable_fs.h"
#include "tests/faults/fault_board.h"
#include "tests/support/run_program.h"

namespace {

// Points of each kind over a run, the first and the last among them.
constexpr int kPoints = 10;
constexpr int kErrors[] = {ENOSPC, EDQUOT, EIO, EROFS, EMFILE};
constexpr int kStallSeconds = 3;

using Case = std::tuple<ArchiveFormat, FsOperation>;

class IoErrorTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fs_ = std::make_unique<DurableFs>(board_.dir.path());
    if (!fs_->refusal().empty()) GTEST_SKIP() << fs_->refusal();
  }

  // The board's new data is written before any failure is set.
  ProgramResult RunAt(int generation, FsOperation operation = FsOperation::kCreate, int n = 0,
                      int error = 0, const std::string& name = "", bool lasting = false) {
    WriteGeneration(board_, generation);
    fs_->FailAt(operation, n, error, lasting, name);
    ProgramRun run = board_.Run({}, interpreter_);
    // A tool that a lasting error stops is stopped in seconds, not a minute.
    run.env.push_back("VAULTIX_TOOL_STALL_LIMIT=" + std::to_string(kStallSeconds));
    const ProgramResult result = RunProgram(run);
    fs_->ResetCounts();
    return result;
  }

  // Two runs without a failure, the second one counted: how many
  // operations of the kind (on files of the name) a run makes.
  int Operations(FsOperation operation, const std::string& name = "") {
    if (RunAt(generation_).exit_status != 0) return 0;
    WriteGeneration(board_, ++generation_);
    fs_->FailAt(operation, 0, 0, false, name);
    if (RunProgram(board_.Run({}, interpreter_)).exit_status != 0) return 0;
    const int count = fs_->Counts()[static_cast<size_t>(operation)];
    fs_->ResetCounts();
    return count;
  }

  // A run whose n-th operation of the kind fails, and what it must leave.
  void FailOnce(FsOperation operation, int n, int error, const std::string& name = "",
                bool lasting = false) {
    SCOPED_TRACE(std::string(NameOf(operation)) + " " + std::to_string(n) + " " + name +
                 (lasting ? " and every later one" : "") + " fails with " + strerrorname_np(error));
    const std::string archive = DaysArchive(board_, format());
    const std::array<int, 10> before = ArchivedGenerations(format(), archive);
    const std::string log_before = board_.dir.Read("EVENTLOG.TXT");
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = RunAt(++generation_, operation, n, error, name, lasting);
    failed_runs_ += result.exit_status != 0;
    stalls_ += result.errors.find("made no progress") != std::string::npos;
    // Stopped by its stall limit, not by a time limit of ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4 * kStallSeconds));

    ASSERT_EQ(ArchiveTestFailure(format(), archive), "") << result.errors;
    const std::array<int, 10> after = ArchivedGenerations(format(), archive);
    const std::string log = board_.dir.Read("EVENTLOG.TXT");
    ASSERT_EQ(log.substr(0, log_before.size()), log_before) << "an earlier record changed";
    const std::string added = log.substr(log_before.size());
    EXPECT_TRUE(added.empty() || added.size() == kEventLogRecordSize) << added;
    const bool all_said = result.exit_status == 0 || added.ends_with(kAllArchivedTail);
    for (size_t i = 0; i < kItemNames.size(); ++i) {
      SCOPED_TRACE(kItemNames[i]);
      EXPECT_TRUE(after[i] == before[i] || after[i] == generation_) << after[i];
      if (all_said) {
        EXPECT_EQ(after[i], generation_) << "said archived: " << result.errors;
      }
      EXPECT_EQ(GenerationOf(kItemNames[i], board_.dir.Read("MAIN/" + std::string(kItemNames[i]))),
                generation_)
          << "the live file changed";
    }
  }

  const ArchiveFormat& format() const { return std::get<0>(GetParam()); }

  Board board_{std::get<0>(GetParam()).archiver};
  std::unique_ptr<DurableFs> fs_;
  std::string interpreter_ = RealTools(board_);
  int generation_ = 0;
  int failed_runs_ = 0;
  int stalls_ = 0;
};

TEST_P(IoErrorTest, AFailingOperationNeverCostsAnItemOrClaimsOne) {
  const FsOperation operation = std::get<1>(GetParam());
  const int operations = Operations(operation);
  ASSERT_GT(operations, 0) << NameOf(operation);
  for (int point = 0; point < kPoints && !HasFailure(); ++point) {
    FailOnce(operation, 1 + (operations - 1) * point / (kPoints - 1),
             kErrors[point % std::size(kErrors)]);
  }
  std::cout << format().archiver << ", " << NameOf(operation) << ": " << operations << " in a run; "
            << failed_runs_ << " of the " << kPoints << " runs with a failure failed\n";
}

// Every one of the user file's operations of the kind, wherever it is read
// or written: live, as the loose copy, or by the archiver.
using UserFileErrorTest = IoErrorTest;

TEST_P(UserFileErrorTest, EachOperationOnTheUserFileFailing) {
  const FsOperation operation = std::get<1>(GetParam());
  const int operations = Operations(operation, "USERS");
  for (int n = 1; n <= operations && !HasFailure(); ++n) {
    FailOnce(operation, n, kErrors[n % std::size(kErrors)], "USERS");
  }
  std::cout << format().archiver << ", " << NameOf(operation) << " of USERS: " << operations
            << " in a run; " << failed_runs_ << " failed\n";
}

// The user file, or the day's archive, that cannot be read at all from
// some read on: a tool that tries again for ever is stopped, and the run
// says what it did not do.
using LastingReadErrorTest = IoErrorTest;

TEST_P(LastingReadErrorTest, EndsSoonAndClaimsNothing) {
  const std::string archive = DaysArchive(board_, format());
  for (const std::string& name : {std::string("USERS"), archive.substr(archive.rfind('/') + 1)}) {
    const int reads = Operations(FsOperation::kRead, name);
    for (int point = 0; point < std::min(reads, kPoints) && !HasFailure(); ++point) {
      FailOnce(FsOperation::kRead, 1 + (reads - 1) * point / std::max(1, kPoints - 1), EIO, name,
               true);
    }
    std::cout << format().archiver << ": " << reads << " reads of " << name << " in a run; "
              << failed_runs_ << " runs failed so far, " << stalls_
              << " stopped a tool that made no progress\n";
  }
}

// The event log's every close failing: the record is already on the disk,
// and the run says so and why.
using EventLogErrorTest = IoErrorTest;

TEST_P(EventLogErrorTest, AFailedSyncOrCloseOfTheRecordIsExplained) {
  const FsOperation operation = std::get<1>(GetParam());
  const int operations = Operations(operation, "EVENTLOG.TXT");
  ASSERT_GT(operations, 0);
  for (int n = 1; n <= operations && !HasFailure(); ++n) {
    SCOPED_TRACE(std::to_string(n));
    const std::string log_before = board_.dir.Read("EVENTLOG.TXT");
    const ProgramResult result = RunAt(++generation_, operation, n, EIO, "EVENTLOG.TXT");
    ASSERT_NE(result.exit_status, 0);
    EXPECT_NE(result.errors.find("event log EVENTLOG.TXT"), std::string::npos) << result.errors;
    const std::string log = board_.dir.Read("EVENTLOG.TXT");
    if (log.size() == log_before.size()) {
      EXPECT_NE(result.errors.find("the log is as it was"), std::string::npos) << result.errors;
    } else {
      EXPECT_EQ(log.size(), log_before.size() + kEventLogRecordSize);
      EXPECT_EQ(EventLogProblem(log), "");
      EXPECT_NE(result.errors.find("the record was written whole"), std::string::npos)
          << result.errors;
    }
  }
}

// A log the run makes, whose first record does not reach the disk: the
// run takes the new log away, and says the log is as it was only when it
// did so.
using NewEventLogErrorTest = IoErrorTest;

TEST_P(NewEventLogErrorTest, IsSaidToBeAsItWasOnlyOnceItIsGone) {
  const struct {
    bool removal_fails;
    const char* said;
  } cases[] = {{false, "the log is as it was"}, {true, "the log may end in a broken record"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removal_fails ? "its removal fails too" : "its removal works");
    std::filesystem::remove(board_.dir.path() + "/EVENTLOG.TXT");
    WriteGeneration(board_, ++generation_);
    fs_->FailAt(std::get<1>(GetParam()), 1, EIO, false, "EVENTLOG.TXT");
    if (c.removal_fails) fs_->AlsoFailAt(FsOperation::kRemove, 1, EIO);
    const ProgramResult result = RunProgram(board_.Run({}, interpreter_));
    fs_->ResetCounts();
    ASSERT_NE(result.exit_status, 0);
    EXPECT_NE(result.errors.find(c.said), std::string::npos) << result.errors;
    EXPECT_EQ(std::filesystem::exists(board_.dir.path() + "/EVENTLOG.TXT"), c.removal_fails);
  }
}

// extract of the day's archive, on the same failing file system.
class ExtractErrorTest : public IoErrorTest {
 protected:
  // Operations of the kind (on files of the name) that an extract of the
  // day's archive makes, after a run that made it.
  int Counted(FsOperation operation, const std::string& name = "") {
    if (RunAt(generation_).exit_status != 0) return 0;
    fs_->FailAt(operation, 0, 0, false, name);
    const int extracted = RunProgram(Extract()).exit_status;
    const int count = fs_->Counts()[static_cast<size_t>(operation)];
    fs_->ResetCounts();
    return extracted == 0 ? count : 0;
  }

  // An extract into a target made afresh, its n-th operation failing.
  ProgramResult ExtractFailing(FsOperation operation, int n, int error, bool lasting = false,
                               const std::string& name = "") {
    SCOPED_TRACE(std::string(NameOf(operation)) + " " + std::to_string(n) + " fails");
    std::filesystem::remove_all(board_.dir / stamp_);
    fs_->FailAt(operation, n, error, lasting, name);
    const ProgramResult result = RunProgram(Extract());
    fs_->ResetCounts();
    return result;
  }

  // The archive unreadable from each of kPoints reads spread over all of
  // them on: a failed run says so in the words of the read that failed.
  template <typename Check>
  void ForEachFailingArchiveRead(const Check& check) {
    const std::string name = stamp_ + format().extension;
    const int reads = Counted(FsOperation::kRead, name);
    ASSERT_GT(reads, 0);
    for (int point = 0; point < std::min(reads, kPoints) && !HasFailure(); ++point) {
      const int n = 1 + (reads - 1) * point / (kPoints - 1);
      const ProgramResult result = ExtractFailing(FsOperation::kRead, n, EIO, true, name);
      if (result.exit_status != 0) {
        EXPECT_NE(result.errors.find("Input/output error"), std::string::npos) << result.errors;
      }
      check(result);
    }
  }

  void ExpectAllExtracted() {
    for (const std::string_view item : kItemNames) {
      EXPECT_EQ(GenerationOf(item, board_.dir.Read(stamp_ + "/" + DosName(item))), generation_)
          << item << " said extracted";
    }
  }

  ProgramRun Extract() const {
    return {.program = ProgramPath("vaultix-archive"),
            .args = command_,
            .directory = board_.dir.path(),
            .env = {"DOSDRIVES=C=" + board_.dir.path(),
                    "VAULTIX_TOOL_STALL_LIMIT=" + std::to_string(kStallSeconds)}};
  }

  const std::string stamp_ = TodaysDateStamp();
  std::vector<std::string> command_ = {"extract", stamp_};
};

// The archive unreadable under extract from some read on: it says why, in
// the words of the read that failed, or it extracted every member whole.
TEST_P(ExtractErrorTest, AFailedReadOfTheArchiveIsNamedAsOne) {
  ForEachFailingArchiveRead([&](const ProgramResult& result) {
    if (result.exit_status == 0) ExpectAllExtracted();
  });
}

// restore unpacks the same way, and says the same of an unreadable archive
// before it touches a live file.
TEST_P(ExtractErrorTest, AFailedReadOfTheArchiveIsNamedByRestore) {
  command_ = {"restore", stamp_, "--force"};
  ForEachFailingArchiveRead([&](const ProgramResult&) {
    for (const std::string_view item : kItemNames) {
      EXPECT_EQ(GenerationOf(item, board_.dir.Read("MAIN/" + std::string(item))), generation_)
          << item << " is no longer whole";
    }
  });
}

// A full disk under extract: it says so, naming what it could not write,
// or it extracted every member whole.
TEST_P(ExtractErrorTest, AFullDiskIsNamedAsOne) {
  const int writes = Counted(FsOperation::kWrite);
  ASSERT_GT(writes, 0);
  for (int n = 1; n <= writes && !HasFailure(); ++n) {
    const ProgramResult result = ExtractFailing(FsOperation::kWrite, n, ENOSPC);
    if (result.exit_status == 0) {
      ExpectAllExtracted();
      continue;
    }
    // Our own unpacking names the member; a tool's says what it found.
    const std::string said = std::string(format().archiver) == "ZIP"
                                 ? ": No space left on device"
                                 : " in " + stamp_ + format().extension;
    EXPECT_NE(result.errors.find(said), std::string::npos) << result.errors;
  }
}

// Each removal of extract's private directory and what it holds failing:
// the members are extracted, and the run fails unless nothing else is left.
TEST_P(ExtractErrorTest, WhatExtractCouldNotRemoveFailsIt) {
  const int removals = Counted(FsOperation::kRemove);
  ASSERT_GT(removals, 0);
  std::vector<std::string> members;
  for (const std::string_view item : kItemNames) members.push_back(DosName(item));
  std::sort(members.begin(), members.end());
  for (int n = 1; n <= removals && !HasFailure(); ++n) {
    const ProgramResult result = ExtractFailing(FsOperation::kRemove, n, EIO);
    if (result.exit_status == 0) {
      EXPECT_EQ(NamesIn(board_.dir / stamp_), members) << "left behind in the target";
    } else {
      EXPECT_NE(result.errors, "");
    }
  }
}

// Each close of a member's file under extract failing: a deferred write
// error is never taken for an extracted member.  A tool's own closes are
// its own; the last is extract's, putting the member in place.
TEST_P(ExtractErrorTest, AFailedCloseOfAMemberFailsTheExtract) {
  const std::string member = DosName(kItemNames[0]);
  const int closes = Counted(FsOperation::kClose, member);
  ASSERT_GT(closes, 0);
  const bool by_tool = std::string(format().archiver) != "ZIP";
  for (int n = by_tool ? closes : 1; n <= closes && !HasFailure(); ++n) {
    const ProgramResult result = ExtractFailing(FsOperation::kClose, n, EIO, false, member);
    EXPECT_NE(result.exit_status, 0) << "close " << n << " of " << member << " failed unseen";
    EXPECT_NE(result.errors.find("Input/output error"), std::string::npos) << result.errors;
  }
}

// Each close of a file's name under restore over a changed live file
// failing: the live file is the old or the restored, a run that ends well
// restored it, and the failed close of the copy is seen.
TEST_P(ExtractErrorTest, AFailedCloseOfARestoredCopyIsSeen) {
  command_ = {"restore", stamp_, "--force"};
  const std::string item(kItemNames[0]);
  ASSERT_EQ(RunAt(generation_).exit_status, 0);
  const int backed_up = generation_;
  const auto restore_failing = [&](int n, int error) {
    WriteGeneration(board_, backed_up + 1);
    fs_->FailAt(FsOperation::kClose, n, error, false, item);
    const ProgramResult result = RunProgram(Extract());
    const int closes = fs_->Counts()[static_cast<size_t>(FsOperation::kClose)];
    fs_->ResetCounts();
    return std::pair{result, closes};
  };
  const auto [counted, closes] = restore_failing(0, 0);
  ASSERT_EQ(counted.exit_status, 0) << counted.errors;
  bool seen = false;
  for (int n = 1; n <= closes && !HasFailure(); ++n) {
    SCOPED_TRACE("close " + std::to_string(n) + " fails");
    const ProgramResult result = restore_failing(n, EIO).first;
    const int now = GenerationOf(item, board_.dir.Read("MAIN/" + item));
    if (result.exit_status == 0) {
      EXPECT_EQ(now, backed_up) << "said restored";
      continue;
    }
    EXPECT_TRUE(now == backed_up || now == backed_up + 1) << "the live file broken";
    seen = seen ||
           (now == backed_up + 1 && result.errors.find("Input/output error") != std::string::npos);
  }
  EXPECT_TRUE(seen) << "no failed close of the copy ended the restore";
}

// Each removal under a restore over a changed live file failing: a run
// that says it restored leaves nothing of its own beside the live files.
TEST_P(ExtractErrorTest, WhatRestoreCouldNotRemoveFailsIt) {
  command_ = {"restore", stamp_, "--force"};
  ASSERT_EQ(RunAt(generation_).exit_status, 0);
  const int backed_up = generation_;
  const std::vector<std::string> live = NamesIn(board_.dir / "MAIN");
  const auto restore_failing = [&](int n) {
    WriteGeneration(board_, backed_up + 1);
    fs_->FailAt(FsOperation::kRemove, n, n == 0 ? 0 : EIO, false, "");
    const ProgramResult result = RunProgram(Extract());
    const int removals = fs_->Counts()[static_cast<size_t>(FsOperation::kRemove)];
    fs_->ResetCounts();
    return std::pair{result, removals};
  };
  const auto [counted, removals] = restore_failing(0);
  ASSERT_EQ(counted.exit_status, 0) << counted.errors;
  ASSERT_GT(removals, 0);
  for (int n = 1; n <= removals && !HasFailure(); ++n) {
    SCOPED_TRACE("removal " + std::to_string(n) + " fails");
    const ProgramResult result = restore_failing(n).first;
    if (result.exit_status == 0) {
      EXPECT_EQ(NamesIn(board_.dir / "MAIN"), live) << "left behind beside the live files";
    } else {
      EXPECT_NE(result.errors, "");
    }
  }
}

// A file system that cannot rename without replacing: each member is
// still extracted whole, and nothing else is left in the target.
TEST_P(ExtractErrorTest, WithoutARenameThatKeepsANameEachMemberIsLinked) {
  const std::string member = DosName(kItemNames[0]);
  ASSERT_GT(Counted(FsOperation::kRename, member), 0);
  const ProgramResult result = ExtractFailing(FsOperation::kRename, 1, EINVAL, true, member);
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  ExpectAllExtracted();
  std::vector<std::string> members;
  for (const std::string_view item : kItemNames) members.push_back(DosName(item));
  std::sort(members.begin(), members.end());
  EXPECT_EQ(NamesIn(board_.dir / stamp_), members);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(std::get<0>(info.param).archiver) + "_" + NameOf(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Operations, IoErrorTest,
                         testing::Combine(testing::ValuesIn(kArchiveFormats),
                                          testing::Values(FsOperation::kCreate, FsOperation::kWrite,
                                                          FsOperation::kRead, FsOperation::kFsync,
                                                          FsOperation::kRename,
                                                          FsOperation::kClose)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Operations, UserFileErrorTest,
                         testing::Combine(testing::ValuesIn(kArchiveFormats),
                                          testing::Values(FsOperation::kCreate, FsOperation::kRead,
                                                          FsOperation::kClose)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Archivers, ExtractErrorTest,
                         testing::Combine(testing::ValuesIn(kArchiveFormats),
                                          testing::Values(FsOperation::kRead)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Record, EventLogErrorTest,
                         testing::Combine(testing::Values(kArchiveFormats[0]),
                                          testing::Values(FsOperation::kFsync,
                                                          FsOperation::kClose)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Record, NewEventLogErrorTest,
                         testing::Combine(testing::Values(kArchiveFormats[0]),
                                          testing::Values(FsOperation::kFsync)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Archivers, LastingReadErrorTest,
                         testing::Combine(testing::ValuesIn(kArchiveFormats),
                                          testing::Values(FsOperation::kRead)),
                         CaseName);

}  // namespace
