// The archive run on file systems that fail under it: the event log on a
// full or read-only one, named as a directory or inside a missing one; the
// backup directory full at every point of the run, or read-only.  Whatever
// fails, what was there stays whole and the run says what it did not do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/faults/tmpfs_mount.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kMountBytes = size_t{1} << 20;
constexpr int kNewGeneration = 1;

const std::string kNothingArchivedTail =
    "      Not archived: all User files, all Cnames files        \r\n"
    "      Not archived: Dlpath, main.pth, Dir.lst               \r\n" +
    std::string(60, ' ') + "\r\n";

// A log of earlier runs' records, followed by a blank line that brings it to
// `size` bytes when given.
std::string EarlierLog(size_t records, size_t size = 0) {
  std::string log;
  for (size_t i = 0; i < records; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "02:%02zu:00", i % 60);
    log += RecordText("11-30-2026", time);
  }
  if (size > log.size()) log += std::string(size - log.size() - 2, ' ') + "\r\n";
  return log;
}

void ExpectEveryItemArchived(const Board& board) {
  const std::string archive = DaysArchive(board, kArchiveFormats[0]);
  EXPECT_EQ(ArchiveTestFailure(kArchiveFormats[0], archive), "");
  std::array<int, 10> all_new;
  all_new.fill(kNewGeneration);
  EXPECT_EQ(ArchivedGenerations(kArchiveFormats[0], archive), all_new);
}

// The log is opened only after the ten items: they stay archived, the log
// stays as it was, and the run stops with the error instead of its closing
// lines.
TEST(EventLogFaultTest, FullOrReadOnlyFileSystemLeavesTheLogAsItWas) {
  const size_t page = PageSize();
  const size_t records_in_a_page = page / kEventLogRecordSize;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no log yet
    bool read_only;                     // else full
    int error;
    const char* message;
  };
  const Case cases[] = {
      {"full, the log ends on a page boundary", EarlierLog(records_in_a_page, page), false, 61,
       "Disk full"},
      {"full, the record would run into a new page", EarlierLog(records_in_a_page), false, 61,
       "Disk full"},
      {"full, the record would replace the end mark", EarlierLog(records_in_a_page) + "\x1a", false,
       61, "Disk full"},
      {"full, no log yet", std::nullopt, false, 61, "Disk full"},
      {"read-only, the log exists", EarlierLog(3) + "\x1a", true, 70, "Permission denied"},
      {"read-only, no log yet", std::nullopt, true, 70, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    TmpfsMount mount(board.dir.MakeDir("LOGS"), kMountBytes);
    if (!mount.refusal().empty()) GTEST_SKIP() << mount.refusal();
    board.entries[6] = "LOGS\\EVENTLOG.TXT";
    board.WriteConfig();
    WriteGeneration(board, kNewGeneration);
    if (c.before) board.dir.Write("LOGS/EVENTLOG.TXT", *c.before);
    if (c.read_only) {
      mount.RemountReadOnly();
    } else {
      mount.FillLeaving(0);
    }

    const ProgramResult result = RunProgram(board.Run({}, ""));
    EXPECT_EQ(result.exit_status, c.error);
    EXPECT_NE(result.output.find(ErrorStopText(c.message)), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Thanks for using"), std::string::npos);
    if (c.before) {
      EXPECT_EQ(board.dir.Read("LOGS/EVENTLOG.TXT"), *c.before);
    } else {
      EXPECT_FALSE(board.dir.Exists("LOGS/EVENTLOG.TXT"));
    }
    ExpectEveryItemArchived(board);
  }
}

TEST(EventLogFaultTest, LogThatIsADirectoryOrInAMissingOne) {
  const struct {
    const char* name;
    const char* event_log;
    int error;
    const char* message;
  } cases[] = {
      {"a directory", "LOGDIR", 75, "Path/File access error"},
      {"in a missing directory", "NODIR\\EVENTLOG.TXT", 76, "Path not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    board.dir.MakeDir("LOGDIR");
    board.entries[6] = c.event_log;
    board.WriteConfig();
    WriteGeneration(board, kNewGeneration);

    const ProgramResult result = RunProgram(board.Run({}, ""));
    EXPECT_EQ(result.exit_status, c.error);
    EXPECT_NE(result.output.find(ErrorStopText(c.message)), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Thanks for using"), std::string::npos);
    EXPECT_EQ(NamesIn(board.dir / "LOGDIR"), std::vector<std::string>{});
    EXPECT_FALSE(board.dir.Exists("NODIR"));
    ExpectEveryItemArchived(board);
  }
}

// The backup directory on a tmpfs of its own, holding the day's archive of
// an earlier run; the new run brings new data for all ten items.
class BackupDirectoryFaultTest : public testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override {
    mount_ = std::make_unique<TmpfsMount>(board_.dir / "BACKUP", kMountBytes);
    if (!mount_->refusal().empty()) GTEST_SKIP() << mount_->refusal();
    WriteGeneration(board_, kNewGeneration - 1);
    const ProgramResult first = RunProgram(board_.Run({}, ""));
    ASSERT_EQ(first.exit_status, 0) << first.output;
    archive_ = DaysArchive(board_, GetParam());
    earlier_archive_ = ReadFile(archive_);
    ASSERT_EQ(ArchiveTestFailure(GetParam(), archive_), "");
    WriteGeneration(board_, kNewGeneration);
  }
  void TearDown() override { mount_.reset(); }

  // Only the earlier run's archive in BACKUP.
  void PutBackTheEarlierArchive() const {
    for (const std::string& name : NamesIn(board_.dir / "BACKUP")) {
      std::remove((board_.dir / ("BACKUP/" + name)).c_str());
    }
    WriteFile(archive_, earlier_archive_);
  }

  Board board_{GetParam().archiver};
  std::unique_ptr<TmpfsMount> mount_;
  std::string archive_, earlier_archive_;
};

// Room for nothing, for one copy but not the new archive, and so on up to
// room for everything: the copy command and the archiver each meet a full
// disk at some point of their work.
TEST_P(BackupDirectoryFaultTest, EveryAmountOfRoomLeavesAWholeArchiveAndATrueAccount) {
  const std::string archive_name = archive_.substr(archive_.rfind('/') + 1);
  bool all_archived = false;
  int copies_failed = 0, archivings_failed = 0;
  size_t pages = 0;
  for (; !all_archived; ++pages) {
    ASSERT_LE(pages, 64u) << "the run never found room enough";
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    PutBackTheEarlierArchive();
    mount_->FillLeaving(pages);
    const std::string log_before = board_.dir.Read("EVENTLOG.TXT");

    const ProgramResult result = RunProgram(board_.Run({}, ""));
    mount_->Unfill();
    EXPECT_EQ(result.output.find(" in module VAULTIX "), std::string::npos) << result.output;
    ASSERT_EQ(ArchiveTestFailure(GetParam(), archive_), "");
    const std::array<int, 10> generations = ArchivedGenerations(GetParam(), archive_);
    all_archived = std::all_of(generations.begin(), generations.end(),
                               [](int g) { return g == kNewGeneration; });
    if (pages == 0) {
      EXPECT_EQ(ReadFile(archive_), earlier_archive_);
    }

    // Each item is in the archive, old or new; a loose copy stays only
    // where the new data did not reach the archive, and nothing else stays.
    std::vector<std::string> left = NamesIn(board_.dir / "BACKUP");
    std::erase(left, archive_name);
    std::erase(left, TmpfsMount::kFillerName);
    for (size_t i = 0; i < kItemNames.size(); ++i) {
      SCOPED_TRACE(kItemNames[i]);
      EXPECT_TRUE(generations[i] == kNewGeneration || generations[i] == kNewGeneration - 1);
      const auto copy = std::find(left.begin(), left.end(), DosName(kItemNames[i]));
      if (copy == left.end()) {
        copies_failed += generations[i] != kNewGeneration;
        continue;
      }
      ++archivings_failed;
      EXPECT_NE(generations[i], kNewGeneration) << "archived, yet its copy was kept";
      EXPECT_EQ(GenerationOf(kItemNames[i], board_.dir.Read("BACKUP/" + *copy)), kNewGeneration);
      left.erase(copy);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "left behind in BACKUP";

    EXPECT_EQ(result.exit_status, all_archived ? 0 : 1) << result.output;
    const std::string log = board_.dir.Read("EVENTLOG.TXT");
    ASSERT_EQ(log.size(), log_before.size() + kEventLogRecordSize);
    const std::string tail = log.substr(log.size() - kAllArchivedTail.size());
    if (all_archived) {
      EXPECT_EQ(tail, kAllArchivedTail);
      EXPECT_NE(result.output.find("All user files successfully backed up"), std::string::npos);
    } else {
      EXPECT_NE(tail.find("      Not archived: "), std::string::npos) << tail;
      EXPECT_NE(result.output.find("Backup INCOMPLETE"), std::string::npos);
    }
    if (pages == 0) {
      EXPECT_EQ(tail, kNothingArchivedTail);
    }
  }
  // Both the copy command and the archiver met the full disk.
  EXPECT_GT(copies_failed, 0);
  EXPECT_GT(archivings_failed, 0);
  std::cout << GetParam().archiver << ": " << pages << " runs, 0 to " << pages - 1
            << " pages free; items whose copy failed: " << copies_failed
            << ", whose archiving failed: " << archivings_failed << "\n";
}

TEST_P(BackupDirectoryFaultTest, ReadOnlyBackupDirectoryKeepsTheArchive) {
  mount_->RemountReadOnly();
  const ProgramResult result = RunProgram(board_.Run({}, ""));
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_EQ(ReadFile(archive_), earlier_archive_);
  const std::string log = board_.dir.Read("EVENTLOG.TXT");
  ASSERT_EQ(log.size(), 2 * kEventLogRecordSize);
  EXPECT_EQ(log.substr(log.size() - kNothingArchivedTail.size()), kNothingArchivedTail);
}

INSTANTIATE_TEST_SUITE_P(Archivers, BackupDirectoryFaultTest, testing::ValuesIn(kArchiveFormats),
                         FormatName);

}  // namespace
