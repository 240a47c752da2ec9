/*
 * Exercises the file helpers against real entries in temporary directories: joining and completing
 * paths, scanning a directory, making and recognising unique names, removing temporaries, and
 * opening without following links. The removal tests build an entry, call RemoveOwnTemporary
 * through a descriptor of its directory, and then look at what is left on disk. Tests that change
 * the current directory or the umask put it back, because both belong to the whole process.
 */
#include "host/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/directory_scan.h"
#include "host/own_temporaries.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "tests/support/attacker.h"
#include "tests/support/temp_dir.h"

namespace {

// The names written out in the tests below begin with this same text, and must change along with
// it.
constexpr char kPrefix[] = ".vaultix-work-";

// lstat looks at the entry itself, so a link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The zeroed struct makes a failed lstat give mode 0, which matches none of the modes expected
// below. The mask keeps the set-uid, set-gid and sticky bits as well as the permissions.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A failed ASSERT returns from this helper only; the calling test goes on with the failure
// recorded.
void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// An empty directory and "." both leave the name bare, and a trailing slash is not doubled. A
// leading "./" or ".." is kept as written.
TEST(JoinedPathTest, PutsANameInADirectoryByOneRule) {
  const struct {
    const char* directory;
    const char* name;
    const char* joined;
  } cases[] = {
      {"", "users", "users"},
      {".", "users", "users"},
      {"/", "users", "/users"},
      {"pcb", "users", "pcb/users"},
      {"pcb/", "users", "pcb/users"},
      {"/srv/pcb", "main/users", "/srv/pcb/main/users"},
      {"./pcb", "users", "./pcb/users"},
      {"..", "users", "../users"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinedPath(c.directory, c.name), c.joined)
        << "\"" << c.directory << "\" with \"" << c.name << "\"";
  }
}

// The process's current directory inside a private one; put back afterwards.
class InTempDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer, getcwd allocates the result itself; TearDown frees it.
    previous_ = getcwd(nullptr, 0);
    ASSERT_NE(previous_, nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The expected paths use the directory as getcwd reports it, which can differ from dir_.path()
    // when a link lies on the way.
    char* here = getcwd(nullptr, 0);
    here_ = here;
    free(here);
  }
  void TearDown() override {
    // This runs before dir_ is destroyed, so the process no longer stands in the directory by
    // then.
    ASSERT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  TempDir dir_;
  std::string here_;

 private:
  char* previous_ = nullptr;
};

// The path is joined, not simplified: "main/../users" keeps its "..". Only the empty path and "."
// give the directory itself, with no slash added.
TEST_F(InTempDirectoryTest, AbsolutePathJoinsARelativePathToTheCurrentDirectory) {
  const struct {
    std::string path, absolute;
  } cases[] = {
      {"/srv/pcb", "/srv/pcb"},
      {"/", "/"},
      {"", here_},
      {".", here_},
      {"users", here_ + "/users"},
      {"main/../users", here_ + "/main/../users"},
  };
  for (const auto& c : cases) {
    const AbsoluteHostPath made = AbsolutePathOf(c.path);
    EXPECT_EQ(made.error, 0) << c.path;
    EXPECT_EQ(made.path, c.absolute) << "\"" << c.path << "\"";
  }
}

TEST_F(InTempDirectoryTest, AbsolutePathOfAGoneCurrentDirectoryIsAnError) {
  const std::string gone = dir_.MakeDir("gone");
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Linux lets a process remove its own current directory; getcwd fails with ENOENT from then on.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  for (const std::string path : {"", ".", "users"}) {
    const AbsoluteHostPath made = AbsolutePathOf(path);
    EXPECT_EQ(made.error, ENOENT) << "\"" << path << "\"";
    EXPECT_EQ(made.path, "") << "\"" << path << "\"";
  }
  // An absolute path needs no current directory, so it still succeeds here.
  EXPECT_EQ(AbsolutePathOf("/srv/pcb").path, "/srv/pcb");
}

// Names are chosen by the predicate alone: the directory c.zip and the dangling link d.zip are
// listed beside the plain files.
TEST(ScanDirectoryTest, GivesTheWantedNamesSortedAndLeavesTheDescriptorAsItWas) {
  TempDir dir;
  dir.Write("b.zip", "x");
  dir.Write("a.zip", "x");
  dir.Write("notes", "x");
  dir.MakeDir("c.zip");
  ASSERT_EQ(symlink("/nowhere", (dir / "d.zip").c_str()), 0);
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto zips = [](std::string_view name) { return name.ends_with(".zip"); };
  const std::vector<std::string> want = {"a.zip", "b.zip", "c.zip", "d.zip"};
  // A second scan through the same descriptor, whose offset the first moved.
  for (int scan = 0; scan < 2; ++scan) {
    const DirectoryScan found = ScanDirectory(fd, zips);
    EXPECT_EQ(found.error, 0);
    EXPECT_EQ(found.names, want) << "scan " << scan;
  }
  // Five is the four zips and "notes", so "." and ".." are not reported even when the predicate
  // accepts everything.
  EXPECT_EQ(ScanDirectory(fd, [](std::string_view) { return true; }).names.size(), 5u);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the descriptor stays open and as it was";
  close(fd);
}

// An O_PATH descriptor is valid but cannot be read from, so the error has to come from the reading
// and not from a bad number. The descriptor -1 covers that other case.
TEST(ScanDirectoryTest, ADescriptorThatCannotBeReadIsAnError) {
  TempDir dir;
  dir.Write("a", "x");
  const int path_only = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  const DirectoryScan found = ScanDirectory(path_only, [](std::string_view) { return true; });
  EXPECT_NE(found.error, 0);
  EXPECT_TRUE(found.names.empty());
  close(path_only);
  EXPECT_NE(ScanDirectory(-1, [](std::string_view) { return true; }).error, 0);
}

// The false rows each break one part of the rule: five or seven characters after the prefix, a
// character that is no letter or digit, nothing after the prefix, a cut or different prefix, and
// text in front of it.
TEST(UniqueNameTest, OnlyThePrefixAndSixLettersOrDigitsHaveTheForm) {
  const struct {
    const char* name;
    bool unique;
  } cases[] = {
      {".vaultix-work-Ab3xY9", true},
      {".vaultix-work-000000", true},
      {".vaultix-work-Ab3xY", false},
      {".vaultix-work-Ab3xY90", false},
      {".vaultix-work-Ab3-Y9", false},
      {".vaultix-work-Ab.xY9", false},
      {".vaultix-work-", false},
      {".vaultix-work", false},
      {".dupekit-Ab3xY9", false},
      {"x.vaultix-work-Ab3xY9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUniqueName(c.name, kPrefix), c.unique) << c.name;
}

TEST(UniqueNameTest, CreatedFilesAndDirectoriesHaveTheFormAndArePrivate) {
  TempDir dir;
  const int into = OpenDirectory(dir.path());
  ASSERT_GE(into, 0);
  // With no umask in force, the 0600 found on the files below can come only from the mode that was
  // passed.
  const mode_t old_umask = umask(0);
  std::string file_name, other_name, directory_name;
  const int file = CreateUniqueFile(into, ".dupekit-", 0600, file_name);
  const int other = CreateUniqueFile(into, ".dupekit-", 0600, other_name);
  // A umask that would take the owner's own bits must not leave a directory
  // that the run could not empty afterwards.
  umask(0777);
  const int directory = MakeUniqueDirectory(into, kPrefix, directory_name);
  // The umask is restored before the first ASSERT, which could leave the test early and pass 0777
  // on to later ones.
  umask(old_umask);
  ASSERT_GE(file, 0);
  ASSERT_GE(other, 0);
  ASSERT_GE(directory, 0);
  EXPECT_TRUE(IsUniqueName(file_name.c_str(), ".dupekit-")) << file_name;
  EXPECT_NE(file_name, other_name);
  EXPECT_TRUE(IsUniqueName(directory_name.c_str(), kPrefix)) << directory_name;
  EXPECT_EQ(ModeOf(dir / file_name), 0600u);
  EXPECT_EQ(ModeOf(dir / directory_name), 0700u);
  for (int fd : {file, other, directory, into}) close(fd);
}

// What is put in place of a temporary: (name, how it is made as root, and
// whether a removal may take it).
struct RemovalCase {
  const char* what;
  const char* name;
  // dir is passed as well as path so that a maker can also put something outside the entry, as
  // LinkToADirectory does.
  void (*make)(const TempDir& dir, const std::string& path);
  bool removed;
  // Empty in the rows that expect a removal, where it is not looked at.
  const char* witness;  // in dir: what a removal that went wrong would take
};

// The explicit chmod gives exactly 0600, whatever the umask. No bit lies outside 0666, so such a
// file may be removed.
void OwnFile(const TempDir&, const std::string& path) {
  WriteFile(path, "part of a copy");
  chmod(path.c_str(), 0600);
}
// 0700 leaves 0100 once the bits of 0666 are taken away, and a remaining bit makes
// RemoveOwnTemporary keep the file.
void ExecutableFile(const TempDir& dir, const std::string& path) {
  OwnFile(dir, path);
  chmod(path.c_str(), 0700);
}
// Here the bit left over is 04000; the permissions alone, 0600, would have allowed the removal.
void SetUidFile(const TempDir& dir, const std::string& path) {
  OwnFile(dir, path);
  chmod(path.c_str(), 04600);
}
void ForeignFile(const TempDir& dir, const std::string& path) {
  OwnFile(dir, path);
  chown(path.c_str(), AttackerUid(), AttackerGid());
}
// Two levels deep on purpose: day.ZIP lies at the top and USERS inside members, which is itself
// 0700 and so may be entered and emptied.
void OwnDirectory(const TempDir&, const std::string& path) {
  mkdir(path.c_str(), 0700);
  WriteFile(path + "/day.ZIP", "a copy of the archive");
  mkdir((path + "/members").c_str(), 0700);
  WriteFile(path + "/members/USERS", "a member");
  chmod(path.c_str(), 0700);
}
// Ownership is right and only the mode differs: a directory must be exactly 0700 to be entered.
void OpenDirectoryOfOurs(const TempDir& dir, const std::string& path) {
  OwnDirectory(dir, path);
  chmod(path.c_str(), 0755);
}
void ForeignDirectory(const TempDir& dir, const std::string& path) {
  OwnDirectory(dir, path);
  chown(path.c_str(), AttackerUid(), AttackerGid());
}
// The target would qualify for removal by itself. The link is neither a regular file nor a
// directory to an lstat, so both it and the target stay.
void LinkToADirectory(const TempDir& dir, const std::string& path) {
  OwnDirectory(dir, dir / "elsewhere");
  symlink((dir / "elsewhere").c_str(), path.c_str());
}

TEST(RemoveOwnTemporaryTest, RemovesOnlyWhatIsProvablyOurs) {
  // Some rows hand files to another user, which an ordinary account may not do; the whole test is
  // skipped with the reason when that is impossible.
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  constexpr const char* kFile = ".vaultix-work-AAAAAA";
  constexpr const char* kMember = ".vaultix-work-AAAAAA/members/USERS";
  const RemovalCase cases[] = {
      {"our plain file", kFile, OwnFile, true, ""},
      {"our private directory, one level deep", kFile, OwnDirectory, true, ""},
      {"a name of another form", ".vaultix-work-AAAAA", OwnFile, false, ".vaultix-work-AAAAA"},
      {"a name of another prefix", ".dupekit-AAAAAA", OwnDirectory, false,
       ".dupekit-AAAAAA/members/USERS"},
      {"an executable file", kFile, ExecutableFile, false, kFile},
      {"a set-uid file", kFile, SetUidFile, false, kFile},
      {"another user's file", kFile, ForeignFile, false, kFile},
      {"a directory others may read", kFile, OpenDirectoryOfOurs, false, kMember},
      {"another user's directory", kFile, ForeignDirectory, false, kMember},
      {"a link to our private directory", kFile, LinkToADirectory, false,
       "elsewhere/members/USERS"},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, since most rows use the same name.
    TempDir dir;
    c.make(dir, dir / c.name);
    const int into = OpenDirectory(dir.path());
    RemoveOwnTemporary(into, c.name, kPrefix);
    close(into);
    EXPECT_EQ(Exists(dir / c.name), !c.removed);
    // The entry may survive while its contents are gone, so a file inside it or behind the link is
    // checked too.
    if (!c.removed) {
      EXPECT_TRUE(Exists(dir / c.witness)) << c.witness;
    }
  }
}

TEST(RemoveOwnTemporaryTest, NeverDescendsPastOneLevelNorIntoADirectoryOthersCanUse) {
  TempDir dir;
  const std::string top = dir / ".vaultix-work-BBBBBB";
  OwnDirectory(dir, top);
  dir.Write(".vaultix-work-BBBBBB/open/file", "kept");
  // Mode 0755 is what keeps this directory from being entered.
  Chmod(top + "/open", 0755);
  dir.Write(".vaultix-work-BBBBBB/members/deeper/file", "kept");
  // This one is 0700 and ours, so only the depth limit protects it: the top is entered with depth
  // 1, members with 0, and deeper not at all.
  Chmod(top + "/members/deeper", 0700);
  dir.Write("outside/file", "kept");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (top + "/link").c_str()), 0);
  const int into = OpenDirectory(dir.path());
  RemoveOwnTemporary(into, ".vaultix-work-BBBBBB", kPrefix);
  close(into);
  EXPECT_EQ(dir.Read(".vaultix-work-BBBBBB/open/file"), "kept");
  EXPECT_EQ(dir.Read(".vaultix-work-BBBBBB/members/deeper/file"), "kept");
  EXPECT_EQ(dir.Read("outside/file"), "kept");
  // What could be removed was: the files and the link.
  EXPECT_FALSE(Exists(top + "/day.ZIP"));
  // The link itself is unlinked, while outside/file, which lies behind it, was kept above.
  EXPECT_FALSE(Exists(top + "/link"));
  EXPECT_FALSE(Exists(top + "/members/USERS"));
}

TEST(OpenInDirectoryTest, RefusesLinksAndNamesWithPathsAndNeverBlocks) {
  TempDir dir;
  dir.Write("target", "t");
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int into = OpenDirectory(dir.path());
  ASSERT_GE(into, 0);

  EXPECT_EQ(OpenInDirectory(into, "link", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  // There is no directory "sub", yet the error is EINVAL and not ENOENT: the name is refused
  // before the system is asked.
  for (const char* name : {"", ".", "..", "sub/target", "/etc/passwd"}) {
    EXPECT_EQ(OpenInDirectory(into, name, O_RDONLY), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  // A FIFO without a writer, or without a reader, answers at once.
  const auto start = std::chrono::steady_clock::now();
  const int reader = OpenInDirectory(into, "fifo", O_RDONLY);
  EXPECT_GE(reader, 0);
  // A non-blocking open for writing succeeds only while the FIFO has a reader, so the reader stays
  // open until after this. With both closed, the next attempt gives ENXIO.
  const int writer = OpenInDirectory(into, "fifo", O_WRONLY);
  EXPECT_GE(writer, 0);
  close(writer);
  close(reader);
  EXPECT_EQ(OpenInDirectory(into, "fifo", O_WRONLY), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  const int file = OpenInDirectory(into, "target", O_RDONLY);
  EXPECT_GE(file, 0);
  // Only O_RDONLY was passed, so the close-on-exec flag was added by OpenInDirectory.
  EXPECT_EQ(fcntl(file, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(file);
  close(into);
}

// "way" leads to the directory "real" and is followed. "last" points at a file that exists, so its
// ELOOP comes from being a link and not from a missing target.
TEST(OpenNoFollowTest, FollowsLinksOnTheWayButNotAtTheLastPart) {
  TempDir dir;
  dir.Write("real/file", "f");
  ASSERT_EQ(symlink("real", (dir / "way").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir / "real/last").c_str()), 0);
  const int through = OpenNoFollow(dir / "way/file", O_RDONLY);
  EXPECT_GE(through, 0);
  close(through);
  EXPECT_EQ(OpenNoFollow(dir / "way/last", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(OpenNoFollow(dir / "missing/file", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(WhyNotOwnRegularFileTest, NamesWhatIsWrong) {
  TempDir dir;
  dir.Write("file", "f");
  struct stat info;
  ASSERT_EQ(stat((dir / "file").c_str(), &info), 0);
  EXPECT_EQ(WhyNotOwnRegularFile(info), "");
  // The type is checked before the owner, so a directory is reported as no regular file whoever
  // owns it.
  ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
  EXPECT_EQ(WhyNotOwnRegularFile(info), "is not a regular file");
  ASSERT_EQ(stat((dir / "file").c_str(), &info), 0);
  // Changing the number in the struct stands in for a foreign file, so this needs neither a second
  // user nor special rights.
  info.st_uid = geteuid() + 1;
  EXPECT_EQ(WhyNotOwnRegularFile(info),
            "belongs to another user (uid " + std::to_string(geteuid() + 1) + ")");
}

}  // namespace
