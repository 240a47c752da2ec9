/*
 * Runs PlaceFile on real files in a temporary directory and checks both what it returns and what
 * the disk then holds. A table drives the outcomes within one directory, success and failures at
 * the sync and the rename; a second test moves a file between two directories.
 */
#include "host/place_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  // A mark for a missing file, so that it differs from an empty one, which gives "".
  if (!in) return "(none)";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Each row gets a directory of its own, so no file of one case can decide the next.
TEST(PlaceFileTest, EachStepThatFailsIsNamedAndLeavesTheOldFile) {
  const struct {
    const char* what;
    const char* old;         // at the name before, or nullptr for none
    bool temporary_present;  // false: the rename has nothing to move
    bool valid_file;         // false: the file's sync fails
    Replacing how;
    PlaceStep failed;
    int error;
    const char* after;  // at the name after
  } cases[] = {
      {"new name", nullptr, true, true, Replacing::kNoReplace, PlaceStep::kNone, 0, "new"},
      {"replaces", "old", true, true, Replacing::kReplace, PlaceStep::kNone, 0, "new"},
      {"never replaces", "old", true, true, Replacing::kNoReplace, PlaceStep::kRename, EEXIST,
       "old"},
      {"rename fails", "old", false, true, Replacing::kReplace, PlaceStep::kRename, ENOENT, "old"},
      {"sync fails", "old", true, false, Replacing::kReplace, PlaceStep::kSyncFile, EBADF, "old"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string temporary = dir.path() + "/.tmp-new";
    const std::string name = dir.path() + "/NAME";
    if (c.old != nullptr) Write(name, c.old);
    int file = -1;
    if (c.temporary_present) {
      file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(file, 0);
      ASSERT_EQ(write(file, "new", 3), 3);
    } else {
      // With no temporary to open, the directory's descriptor stands in: it can be synced and
      // closed, so the first step to fail is the rename, with ENOENT.
      file = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (!c.valid_file) {
      close(file);
      // No open descriptor has this number, so fsync fails with EBADF and the rename is never
      // tried, though the temporary is there.
      file = -1;
    }
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    const PlaceFailure failure = PlaceFile(file, directory, ".tmp-new", directory, "NAME", c.how);
    EXPECT_EQ(failure.step, c.failed) << c.what;
    EXPECT_EQ(failure.error, c.error) << c.what;
    EXPECT_EQ(Read(name), c.after) << c.what;
    // The file was closed: its descriptor is free again.
    if (file >= 0) {
      // F_GETFD fails on a closed descriptor; this holds for the rows whose rename failed too.
      EXPECT_EQ(fcntl(file, F_GETFD), -1) << c.what;
    }
    close(directory);
  }
}

TEST(PlaceFileTest, MovesBetweenDirectories) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/work").c_str(), 0700), 0);
  const int work = open((dir.path() + "/work").c_str(), O_RDONLY | O_DIRECTORY);
  const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int file = openat(work, "COPY", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "new", 3), 3);
  // A PlaceFailure is true when a step failed, so false here means the file is in place.
  EXPECT_FALSE(PlaceFile(file, work, "COPY", directory, "NAME", Replacing::kReplace));
  EXPECT_EQ(Read(dir.path() + "/NAME"), "new");
  EXPECT_EQ(Read(dir.path() + "/work/COPY"), "(none)");
  close(work);
  close(directory);
}

}  // namespace
