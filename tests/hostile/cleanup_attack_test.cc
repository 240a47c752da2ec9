// The removal of what killed runs left behind, in a backup directory that
// another user can write (mode 0777, no sticky bit): whatever that user puts
// in place of a stale temporary, or beside it, only our own temporaries go,
// and nothing outside the directory is ever reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/faults/fault_board.h"
#include "tests/faults/tmpfs_mount.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr time_t kTwoDays = 2 * 24 * 60 * 60;
constexpr int kRunsPerTool = 300;
constexpr int kPairs = 1;
constexpr size_t kMountBytes = size_t{64} << 20;

// A tool that cleans up in BACKUP before it writes there.
struct Cleaner {
  const char* tool;
  const char* prefix;      // of the temporaries it makes and removes
  bool makes_directories;  // its temporaries are directories, else files
};
const Cleaner kCleaners[] = {
    {"dupekit", ".dupekit-", false},
    {"pkzip", ".vaultix-work-", true},
    {"arj", ".vaultix-work-", true},
    {"pak", ".vaultix-work-", true},
};
void PrintTo(const Cleaner& cleaner, std::ostream* out) {
  *out << cleaner.tool;
}
std::string CleanerName(const testing::TestParamInfo<Cleaner>& info) {
  return info.param.tool;
}

void MakeDayOld(const std::string& path) {
  const timespec old[2] = {{time(nullptr) - kTwoDays, 0}, {time(nullptr) - kTwoDays, 0}};
  utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

class CleanupAttackTest : public ::testing::TestWithParam<Cleaner> {
 protected:
  void SetUp() override {
    if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
    chmod(root_.path().c_str(), 0755);
    root_.Write("MAIN/USERS", "the user file\r\n");
    backup_ = root_.MakeDir("BACKUP");
    // On a tmpfs a rename is cheap: the attacker swaps as often as it can.
    if (!mount_) mount_ = std::make_unique<TmpfsMount>(backup_, kMountBytes);
    chmod(backup_.c_str(), 0777);
    // Root's, outside BACKUP: what a removal through a link would empty.
    for (const char* name : {"passwd", "shadow", "keep/inside"}) {
      root_.Write(std::string("victim/") + name, std::string("precious ") + name);
    }
    chmod((root_ / "victim/keep").c_str(), 0700);
  }

  // Runs the tool once as the backup run would, in BACKUP.
  ProgramResult RunCleaner() {
    const std::string tool = GetParam().tool;
    const std::string source = root_ / "MAIN/USERS";
    std::vector<std::string> args;
    if (tool == "dupekit") {
      args = {source, backup_ + "/USERS"};
    } else if (tool == "pkzip") {
      args = {"-ex", backup_ + "/12-24-26", source};
    } else {
      args = {"a", backup_ + "/12-24-26", source};
    }
    return RunProgram({.program = ProgramPath(tool), .args = args, .directory = root_.path()});
  }

  // A stale temporary of ours, as a killed run leaves it.
  void MakeStaleTemporary(const std::string& name) {
    const std::string path = backup_ + "/" + name;
    if (GetParam().makes_directories) {
      root_.Write("BACKUP/" + name + "/12-24-26.ZIP", "part of an archive");
      chmod(path.c_str(), 0700);
    } else {
      root_.Write("BACKUP/" + name, "part of a copy");
      chmod(path.c_str(), 0600);
    }
    MakeDayOld(path);
  }

  std::string VictimProblem() const {
    for (const char* name : {"passwd", "shadow", "keep/inside"}) {
      const std::string path = root_ / (std::string("victim/") + name);
      if (access(path.c_str(), F_OK) != 0) return path + " was removed";
      if (ReadFile(path) != std::string("precious ") + name) return path + " was changed";
    }
    return "";
  }

  TempDir root_;
  std::string backup_;
  std::unique_ptr<TmpfsMount> mount_;
};

// The attacker swaps stale temporaries of ours, and day-old directories of
// its own with the name form, with links to the victim, over and over,
// while the tool looks at them and removes what it may.
TEST_P(CleanupAttackTest, SwappingInALinkNeverReachesOutside) {
  const std::string prefix = GetParam().prefix;
  // Several of each, so that every run has many chances.
  std::vector<std::string> ours, theirs, links;
  for (int i = 0; i < kPairs; ++i) {
    ours.push_back(prefix + "OLD00" + std::to_string(i));
    theirs.push_back(prefix + "OWN00" + std::to_string(i));
    links.push_back("swap-ours-" + std::to_string(i));
    links.push_back("swap-theirs-" + std::to_string(i));
  }
  long attempts = 0;
  int reached = 0;
  for (int run = 0; run < kRunsPerTool; ++run) {
    for (const std::string& name : ours) MakeStaleTemporary(name);
    ASSERT_TRUE(AsAttacker([&] {
      for (const std::string& name : theirs) {
        mkdir((backup_ + "/" + name).c_str(), 0700);
        MakeDayOld(backup_ + "/" + name);
      }
      for (const std::string& link : links) {
        symlink((root_ / "victim").c_str(), (backup_ + "/" + link).c_str());
        MakeDayOld(backup_ + "/" + link);
      }
    }));
    const int backup = open(backup_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // One attacker per name, each swapping as fast as it can.
    std::vector<std::unique_ptr<AttackerLoop>> loops;
    for (int i = 0; i < 2 * kPairs; ++i) {
      const std::string& name = i % 2 == 0 ? ours[i / 2] : theirs[i / 2];
      const std::string& link = links[i];
      loops.push_back(std::make_unique<AttackerLoop>(
          [&, name, link] {
            renameat2(backup, name.c_str(), backup, link.c_str(), RENAME_EXCHANGE);
          },
          30));
    }
    const ProgramResult result = RunCleaner();
    for (auto& loop : loops) attempts += loop->Stop();
    close(backup);
    const std::string problem = VictimProblem();
    if (!problem.empty()) {
      ++reached;
      ADD_FAILURE() << "run " << run << ": " << problem << "\n" << result.output;
      SetUp();  // the victim again, for the next run
    }
    for (const auto* names : {&ours, &theirs, &links}) {
      for (const std::string& name : *names) std::filesystem::remove_all(backup_ + "/" + name);
    }
  }
  RecordProperty("attacker_swaps", std::to_string(attempts));
  std::cout << GetParam().tool << ": " << kRunsPerTool << " runs, " << attempts << " swaps by "
            << 2 * kPairs << " attackers, victim reached in " << reached << " runs\n";
}

// Stale things in BACKUP that are not ours: each stays as it is, with what
// is inside it; only our own stale temporary goes.
TEST_P(CleanupAttackTest, WhatIsNotProvablyOursIsNeverTouchedNorEntered) {
  const std::string prefix = GetParam().prefix;
  struct Planted {
    std::string name;
    bool as_attacker;
    mode_t mode;
    bool directory;
    const char* what;
  };
  const std::vector<Planted> planted = {
      {prefix + "NOBODY", true, 0700, true, "another user's directory of the form"},
      {prefix + "NOBODF", true, 0600, false, "another user's file of the form"},
      {prefix + "OPEN01", false, 0755, true, "our directory that others may read"},
      {prefix + "EXEC01", false, 0700, false, "our file with execute bits"},
      {prefix + "SHORT", false, 0700, true, "five letters"},
      {prefix + "LONGER1", false, 0700, true, "seven letters"},
      {prefix + "DOT.01", false, 0700, true, "a dot among the letters"},
  };
  for (const Planted& p : planted) {
    const std::string path = backup_ + "/" + p.name;
    auto make = [&] {
      if (p.directory) {
        mkdir(path.c_str(), 0700);
        WriteFile(path + "/inside", "not ours to remove");
      } else {
        WriteFile(path, "not ours to remove");
      }
      chmod(path.c_str(), p.mode);
      MakeDayOld(path);
    };
    if (p.as_attacker) {
      ASSERT_TRUE(AsAttacker(make)) << p.what;
    } else {
      make();
    }
  }
  // Ours, but holding a directory that others may use: left, and not entered.
  const std::string deep = prefix + "DEEP01";
  if (GetParam().makes_directories) {
    MakeStaleTemporary(deep);
    root_.Write("BACKUP/" + deep + "/open/inside", "not ours to remove");
    chmod((backup_ + "/" + deep + "/open").c_str(), 0755);
    MakeDayOld(backup_ + "/" + deep);
  }
  // Ours and stale: removed, which shows that a cleanup took place.
  MakeStaleTemporary(prefix + "STALE1");

  const ProgramResult result = RunCleaner();
  EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
  for (const Planted& p : planted) {
    const std::string inside = backup_ + "/" + p.name + (p.directory ? "/inside" : "");
    EXPECT_EQ(access(inside.c_str(), F_OK) == 0 ? ReadFile(inside) : "(removed)",
              "not ours to remove")
        << p.what;
  }
  if (GetParam().makes_directories) {
    EXPECT_EQ(ReadFile(backup_ + "/" + deep + "/open/inside"), "not ours to remove");
  }
  EXPECT_NE(access((backup_ + "/" + prefix + "STALE1").c_str(), F_OK), 0) << "not cleaned up";
}

// An update ended by SIGTERM at some moment of its work leaves the old
// archive and nothing else: its work directory goes, and its tool with it.
TEST_P(CleanupAttackTest, AnUpdateEndedBySigtermLeavesNoWorkDirectory) {
  const std::string tool = GetParam().tool;
  if (tool == "dupekit") GTEST_SKIP() << "dupekit has no work directory";
  ASSERT_EQ(RunCleaner().exit_status, 0);
  const std::string archive = backup_ + "/" + NamesIn(backup_).front();
  std::string before = ReadFile(archive);
  // Large and incompressible, so that the update takes a while.
  std::string noise(16 << 20, '\0');
  const int random = open("/dev/urandom", O_RDONLY);
  for (size_t done = 0; done < noise.size();) {
    done += static_cast<size_t>(read(random, noise.data() + done, noise.size() - done));
  }
  close(random);
  const std::string cnames = root_.Write("MAIN/CNAMES", noise);
  const std::vector<std::string> names = NamesIn(backup_);

  const ArchiveFormat& format = tool == "pkzip" ? kArchiveFormats[0]
                                : tool == "arj" ? kArchiveFormats[1]
                                                : kArchiveFormats[2];
  int interrupted = 0, after_commit = 0;
  for (int delay_ms : {0, 20, 60, 150, 300}) {
    SCOPED_TRACE(delay_ms);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      const std::string program = ProgramPath(tool);
      const std::string base = backup_ + "/12-24-26";
      if (tool == "pkzip") {
        execl(program.c_str(), program.c_str(), "-ex", base.c_str(), cnames.c_str(), nullptr);
      } else {
        execl(program.c_str(), program.c_str(), "a", base.c_str(), cnames.c_str(), nullptr);
      }
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (NamesIn(backup_) == names && std::chrono::steady_clock::now() < deadline) {
      usleep(200);
    }
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    if (!WIFSIGNALED(status)) {  // it had finished: nothing to see
      before = ReadFile(archive);
      continue;
    }
    ++interrupted;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Nothing more is written once it has ended, by it or by its tool.
    usleep(300'000);
    EXPECT_EQ(NamesIn(backup_), names);
    // Ended before its commit, the old archive stands; after it, the new
    // one, whole: never a mix, and never a work directory left.
    const std::string now = ReadFile(archive);
    if (now != before) {
      ++after_commit;
      EXPECT_EQ(ArchiveTestFailure(format, archive), "");
      EXPECT_NE(now.size(), before.size());
      before = now;
    }
  }
  EXPECT_GT(interrupted, 0);
  std::cout << tool << ": " << interrupted << " of 5 updates ended by SIGTERM, "
            << interrupted - after_commit << " before the commit and " << after_commit
            << " after it\n";
}

INSTANTIATE_TEST_SUITE_P(EachCleaner, CleanupAttackTest, testing::ValuesIn(kCleaners), CleanerName);

}  // namespace
