// Knowing when the backups stopped: verify --max-age and status, on boards
// that real runs backed up, as a monitoring check runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/archives/dated_board.h"
#include "tests/support/foreign_lock.h"

namespace {

constexpr time_t kDay = 24 * 3600;

void SetModified(const std::string& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class FreshnessTest : public testing::TestWithParam<std::string> {
 protected:
  DatedBoard board{GetParam()};
};

TEST_P(FreshnessTest, VerifyMaxAgeFailsOnABackupThatStoppedDaysAgo) {
  const std::string archive = board.Backup(board.BackUp(StampDaysAgo(5)));
  SetModified(archive, time(nullptr) - 5 * kDay);

  EXPECT_EQ(board.Tool({"verify", "--quiet"}).exit_status, 0) << "whole, only old";
  const ProgramResult stale = board.Tool({"verify", "--quiet", "--max-age", "26"});
  EXPECT_EQ(stale.exit_status, 1);
  EXPECT_NE(stale.errors.find("written 5 days 0 hours ago"), std::string::npos) << stale.errors;
  EXPECT_NE(stale.errors.find("more than the 26 hours of --max-age"), std::string::npos)
      << stale.errors;
  EXPECT_EQ(stale.output, "");
  const ProgramResult table = board.Tool({"verify", "--max-age", "26"});
  EXPECT_NE(table.output.find("Too old: written 5 days"), std::string::npos) << table.output;
  EXPECT_EQ(board.Tool({"verify", "--quiet", "--max-age", "200"}).exit_status, 0);
  EXPECT_EQ(board.Tool({"verify", StampDaysAgo(5), "--max-age", "26"}).exit_status, 2);
}

TEST_P(FreshnessTest, StatusSaysWhetherTheNewestBackupIsGoodAndFresh) {
  const ProgramResult none = board.Tool({"status"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.output.rfind("MISSING: no whole and complete backup in ", 0), 0u) << none.output;

  // The last run three days ago, at noon.
  const std::string old = board.BackUp(StampDaysAgo(3));
  const ProgramResult stale = board.Tool({"status"});
  EXPECT_EQ(stale.exit_status, 1);
  EXPECT_EQ(stale.output.rfind("STALE: " + old + ", 10 members, ", 0), 0u) << stale.output;
  EXPECT_NE(stale.output.find(" ago (" + StampDaysAgo(3) + " 12:00:00), more than 26 hours"),
            std::string::npos)
      << stale.output;
  EXPECT_EQ(board.Tool({"status", "--max-age", "100"}).exit_status, 0);

  // A newer archive that fails its test: the older one is the newest good.
  DamageMember(board.Backup(board.CopyAs(old, StampDaysAgo(1))), "USERS");
  const ProgramResult damaged = board.Tool({"status", "--max-age", "100"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.output.rfind(
                "DAMAGED: " + StampDaysAgo(1) + board.extension + ", its test failed; ", 0),
            0u)
      << damaged.output;
  EXPECT_NE(damaged.output.find("; newest good " + old + ", "), std::string::npos)
      << damaged.output;

  // Tonight's run: fresh, with the run's own record, on one line.
  const std::string name = board.BackUp(StampDaysAgo(0));
  const ProgramResult fresh = board.Tool({"status"});
  EXPECT_EQ(fresh.exit_status, 0) << fresh.output << fresh.errors;
  EXPECT_EQ(fresh.output.rfind("fresh: " + name + ", 10 members, ", 0), 0u) << fresh.output;
  const size_t record = fresh.output.find("; last event-log record ");
  ASSERT_NE(record, std::string::npos) << fresh.output;
  EXPECT_EQ(fresh.output.substr(record + 24 + 10, 4), " at ") << fresh.output;  // mm-dd-yyyy at
  EXPECT_EQ(std::count(fresh.output.begin(), fresh.output.end(), '\n'), 1) << "one line";

  // The old archive renamed over tonight's, as another user could: it is
  // not taken for tonight's, and one dated after today is never the newest.
  ASSERT_EQ(rename(board.Backup(old).c_str(), board.Backup(name).c_str()), 0);
  board.CopyAs(name, "12-31-79");
  const ProgramResult planted = board.Tool({"status", "--max-age", "100"});
  EXPECT_EQ(planted.exit_status, 1);
  EXPECT_EQ(planted.output.rfind("DAMAGED: " + name + " was last changed on " + StampDaysAgo(3), 0),
            0u)
      << planted.output;
}

TEST_P(FreshnessTest, StatusForPrometheusGivesTheNewestGoodBackupsFigures) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  const time_t written = time(nullptr) - 3600;
  SetModified(board.Backup(name), written);
  struct stat info {};
  ASSERT_EQ(stat(board.Backup(name).c_str(), &info), 0);
  const ProgramResult metrics = board.Tool({"status", "--prometheus"});
  EXPECT_EQ(metrics.exit_status, 0) << metrics.errors;
  const std::string labels = "{backup_dir=\"" + board.board.dir.path() + "/BACKUP\"} ";
  for (const std::string& line :
       {"vaultix_backup_last_success_timestamp_seconds" + labels + std::to_string(written),
        "vaultix_backup_size_bytes" + labels + std::to_string(info.st_size),
        "vaultix_backup_members" + labels + "10",
        std::string("# TYPE vaultix_backup_members gauge")})
    EXPECT_NE(metrics.output.find(line + "\n"), std::string::npos) << line << metrics.output;
  // Every line is a comment or "name{labels} value": the textfile collector's form.
  size_t start = 0;
  for (size_t end; (end = metrics.output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = metrics.output.substr(start, end - start);
    EXPECT_TRUE(line.rfind("# ", 0) == 0 || line.find("} ") != std::string::npos) << line;
  }
}

// The nights a monitoring probe exists for: the disk not mounted, a run at
// work, the disk full.  Each gets its answer at once, and the line says why.
TEST_P(FreshnessTest, StatusAnswersWhenTheBackupDirectoryIsMissing) {
  board.BackUp(StampDaysAgo(1));
  const std::string backup = board.board.dir / "BACKUP";
  ASSERT_EQ(rename(backup.c_str(), (backup + ".unmounted").c_str()), 0);
  const ProgramResult line = board.Tool({"status"});
  EXPECT_EQ(line.exit_status, 1);
  EXPECT_EQ(line.output.rfind("MISSING: cannot open the backup directory ", 0), 0u) << line.output;
  EXPECT_NE(line.output.find("No such file or directory; last event-log record "),
            std::string::npos)
      << line.output;
  const ProgramResult metrics = board.Tool({"status", "--prometheus"});
  EXPECT_EQ(metrics.exit_status, 1);
  EXPECT_NE(metrics.output.find("vaultix_backup_last_success_timestamp_seconds{backup_dir=\"" +
                                backup + "\"} 0\n"),
            std::string::npos)
      << metrics.output;
}

TEST_P(FreshnessTest, StatusAnswersAtOnceWhileARunHoldsTheDirectory) {
  const std::string name = board.BackUp(StampDaysAgo(0));
  const ForeignLock run(board.board.dir / "BACKUP", ForeignLockKind::kFlock);
  ASSERT_TRUE(run.locked());
  // A probe's own time limit is far below the ten minutes a run may take.
  const ProgramResult line = board.Tool({"status"}, {"VAULTIX_LOCK_WAIT=5"});
  EXPECT_EQ(line.exit_status, 0) << line.errors;
  EXPECT_EQ(line.output.rfind("fresh: " + name + ", 10 members, ", 0), 0u) << line.output;
  EXPECT_NE(line.output.find("; a backup run holds the backup directory now"), std::string::npos)
      << line.output;
  const ProgramResult metrics = board.Tool({"status", "--prometheus"}, {"VAULTIX_LOCK_WAIT=5"});
  EXPECT_NE(metrics.output.find("vaultix_backup_run_in_progress{"), std::string::npos)
      << metrics.output;
  EXPECT_NE(metrics.output.find("\"} 1\n"), std::string::npos) << metrics.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, FreshnessTest, testing::Values("ZIP", "ARJ", "PAK"));

// A small disk of its own at the path, for as long as it lives.
struct SmallDisk {
  explicit SmallDisk(const std::string& path)
      : at(path),
        mounted(mount("vaultix-test", path.c_str(), "tmpfs", 0, "size=2m,mode=0755") == 0) {}
  ~SmallDisk() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
  }
  // Filled to the last block.
  void Fill() const {
    const int fill = open((at + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'x');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
  }
  const std::string at;
  const bool mounted;
};

// The backup directory's disk filled up: tonight's archive lacks members,
// and the line says that the disk has no room.
TEST(FreshnessFullDiskTest, StatusSaysWhenTheDiskHasLessRoomThanTheNewestArchive) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  DatedBoard board{"ZIP"};
  const std::string backup = board.board.dir / "BACKUP";
  const SmallDisk disk(backup);
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string good = board.BackUp(StampDaysAgo(1));
  const std::string tonight = board.CopyAs(good, StampDaysAgo(0));
  const ProgramResult dropped =
      RunProgram({.program = "/usr/bin/zip", .args = {"-q", "-d", board.Backup(tonight), "USERS"}});
  ASSERT_EQ(dropped.exit_status, 0) << dropped.errors;
  DateAsNamed(board.Backup(tonight));
  const ProgramResult roomy = board.Tool({"status"});
  EXPECT_EQ(roomy.output.find("bytes free"), std::string::npos) << roomy.output;
  disk.Fill();
  const ProgramResult full = board.Tool({"status"});
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.output.rfind("DAMAGED: " + tonight + ", not all ten members there; only ", 0), 0u)
      << full.output;
  EXPECT_NE(
      full.output.find(" bytes free in BACKUP\\ (" + backup + "), less than the newest archive's "),
      std::string::npos)
      << full.output;
  EXPECT_NE(full.output.find("; newest good " + good), std::string::npos) << full.output;
}

// With NONE the copies are what the live files take.
TEST(FreshnessFullDiskTest, WithNoneStatusSaysWhenTheDiskHasLessRoomThanTheCopiesTake) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  DatedBoard board{"NONE"};
  const SmallDisk disk(board.board.dir / "BACKUP");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  board.BackUp("");
  ASSERT_EQ(unlink(board.Backup("USERS").c_str()), 0);
  disk.Fill();
  const ProgramResult full = board.Tool({"status"});
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.output.rfind("DAMAGED: the copies, not all ten members there; only ", 0), 0u)
      << full.output;
  EXPECT_NE(full.output.find(", less than the copies take, "), std::string::npos) << full.output;
}

// With NONE the copies are the backup.  They keep their live files' times,
// so only when they were made tells their age.
TEST(FreshnessNoneTest, CopiesAreAsOldAsTheRunNotAsTheirLiveFiles) {
  DatedBoard board{"NONE"};
  board.BackUp("");
  for (const std::string& name : NamesIn(board.board.dir / "BACKUP"))
    SetModified(board.Backup(name), time(nullptr) - 40 * kDay);
  const ProgramResult verify = board.Tool({"verify", "--quiet", "--max-age", "26"});
  EXPECT_EQ(verify.exit_status, 0) << verify.errors;
  const ProgramResult status = board.Tool({"status"});
  EXPECT_EQ(status.exit_status, 0) << status.errors;
  EXPECT_EQ(status.output.rfind("fresh: the copies, 10 members, ", 0), 0u) << status.output;
  ASSERT_EQ(unlink(board.Backup("USERS").c_str()), 0);
  const ProgramResult gone = board.Tool({"status"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_EQ(gone.output.rfind("DAMAGED: the copies, not all ten members there", 0), 0u)
      << gone.output;
}

}  // namespace
