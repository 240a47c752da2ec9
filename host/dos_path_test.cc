/*
 * Checks how DOS path names turn into capitalised full forms and on to host paths, against real
 * directories and files. Most fixture tests build a tree, set DOSDRIVES and enter a directory
 * before they ask, because the answers depend on all three. The current directory and the
 * environment belong to the whole process, so these tests cannot run side by side in threads. The
 * last two tests work on text alone and need no tree.
 */
#include "host/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A private directory tree, the process's current directory inside it and
// DOSDRIVES as the test sets it; all put back afterwards.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string, which then holds
    // the real path.
    std::string pattern = (fs::temp_directory_path() / "dos-path-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The system reports the current directory with symbolic links resolved. The root has to be
    // resolved too, or paths built from it would not be a prefix of that directory.
    root_ = fs::canonical(pattern).string();
    old_cwd_ = fs::current_path().string();
    // The value is copied because a later setenv may invalidate the pointer; the flag keeps an
    // unset entry apart from an empty one.
    const char* drives = getenv("DOSDRIVES");
    had_drives_ = drives != nullptr;
    if (had_drives_) old_drives_ = drives;
  }
  void TearDown() override {
    // Has to come before the tree is removed: the next SetUp asks for the current directory, which
    // fails in a deleted one.
    fs::current_path(old_cwd_);
    if (had_drives_) {
      setenv("DOSDRIVES", old_drives_.c_str(), 1);
    } else {
      unsetenv("DOSDRIVES");
    }
    fs::remove_all(root_);
  }
  // Makes missing parents as well, and a directory that exists already is no error.
  std::string Make(const std::string& relative) {
    fs::create_directories(root_ + "/" + relative);
    return root_ + "/" + relative;
  }
  // The parent directory must exist already, since opening a file for writing makes no
  // directories.
  std::string Touch(const std::string& relative) {
    std::ofstream(root_ + "/" + relative) << "x";
    return root_ + "/" + relative;
  }
  void Drives(const std::string& value) { setenv("DOSDRIVES", value.c_str(), 1); }
  void Enter(const std::string& relative) { fs::current_path(root_ + "/" + relative); }

  std::string root_;

 private:
  std::string old_cwd_, old_drives_;
  bool had_drives_ = false;
};

// The pointers are borrowed, so a string built at run time has to outlive the table that refers to
// it.
struct FullFormCase {
  const char* dos_path;
  const char* full_form;  // "" when an error is expected
  int error;
};

TEST_F(DosPathTest, FullFormsOnMappedDrives) {
  Make("c/pcb/main");
  Make("d");
  // The second drive has a small letter and a trailing slash; "d:log.txt" still comes out as
  // D:\LOG.TXT.
  Drives("C=" + root_ + "/c;d=" + root_ + "/d/");
  Enter("c/pcb/main");
  // Six parts of a backslash and eight letters make 54, and \AAAAA.BB adds 9, which gives the 63.
  const std::string long_but_fits = "C:" + std::string("\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA") +
                                    "\\AAAAAAAA\\AAAAAAAA\\AAAAA.BB";  // 63 behind the colon
  // The extension BBB is still a good one of three letters, so only the length, now 64 behind the
  // colon, can cause the refusal.
  const std::string one_too_long = long_but_fits + "B";
  // A name without a dot is split after its eighth character and keeps up to four more:
  // ABCDEFGHIJKLMN gives ABCDEFGH.IJKL and loses MN. With a dot of its own, each side is cut
  // separately, to eight and three.
  const FullFormCase cases[] = {
      {"C:\\PCB\\EventLogs", "C:\\PCB\\EVENTLOG.S", 0},
      {"c:/pcb/main/users", "C:\\PCB\\MAIN\\USERS", 0},
      {"eventlog", "C:\\PCB\\MAIN\\EVENTLOG", 0},
      {"..\\users.inf", "C:\\PCB\\USERS.INF", 0},
      {"C:\\PCB\\.\\MAIN\\..\\USERS", "C:\\PCB\\USERS", 0},
      {"\\..\\..\\X", "C:\\X", 0},
      {"C:\\PCB\\\\X", "C:\\PCB\\X", 0},
      {"C:", "C:\\PCB\\MAIN", 0},
      {"C:\\", "C:\\", 0},
      {"d:log.txt", "D:\\LOG.TXT", 0},  // another drive's current directory is its root
      {"A:\\X", "A:\\X", 0},            // absolute: the form exists, the drive need not
      {"LongFileName.Text", "C:\\PCB\\MAIN\\LONGFILE.TEX", 0},
      {"ABCDEFGHIJKLMN", "C:\\PCB\\MAIN\\ABCDEFGH.IJKL", 0},
      {"FOO.", "C:\\PCB\\MAIN\\FOO", 0},
      {"12-21-93", "C:\\PCB\\MAIN\\12-21-93", 0},
      {long_but_fits.c_str(), long_but_fits.c_str(), 0},
      {one_too_long.c_str(), "", 64},
      {"", "", 52},
      {"A:X", "", 68},
      {"E:", "", 68},
      {"A.B.C", "", 64},
      {".PROFILE", "", 64},
      {"*.ZIP", "", 64},
      {"USERS?", "", 64},
      {"A\tB", "", 64},
      {"C:\\A:B", "", 64},
      {"1:\\X", "", 64},
      {"A\"B", "", 64},
      {"A+B", "", 64},
      {"A,B", "", 64},
      {"A;B", "", 64},
      {"A<B", "", 64},
      {"A=B", "", 64},
      {"A>B", "", 64},
      {"A[B", "", 64},
      {"A]B", "", 64},
      {"A|B", "", 64},
  };
  for (const FullFormCase& c : cases) {
    DosFullForm form = FullFormOf(c.dos_path);
    // A refused path has to leave the form empty as well as give its error.
    EXPECT_EQ(form.path, c.full_form) << c.dos_path;
    EXPECT_EQ(form.error, c.error) << c.dos_path;
  }
}

TEST_F(DosPathTest, CurrentDriveIsTheDeepestRootHoldingTheCurrentDirectory) {
  Make("c/pcb/main");
  // The root of D lies inside that of C, so the directory entered below is under both.
  Drives("C=" + root_ + "/c;D=" + root_ + "/c/pcb");
  Enter("c/pcb/main");
  EXPECT_EQ(FullFormOf("x").path, "D:\\MAIN\\X");
  // C is not the current drive here, so its current directory counts as its root, although the
  // process does stand below C's root.
  EXPECT_EQ(FullFormOf("C:x").path, "C:\\X");
}

TEST_F(DosPathTest, OutsideEveryRootTheCurrentDriveIsC) {
  Make("elsewhere");
  Make("d");
  Drives("D=" + root_ + "/d");
  Enter("elsewhere");
  // A relative path needs a current directory on C, which has no mapping. The absolute form below
  // needs only the letter, and fails once a host path is asked for.
  EXPECT_EQ(FullFormOf("x").error, 68);
  EXPECT_EQ(FullFormOf("\\x").path, "C:\\X");
  EXPECT_EQ(HostPathFor("\\x").error, 68);
  EXPECT_EQ(HostPathOf("D:\\x"), root_ + "/d/X");
}

TEST_F(DosPathTest, WithoutDrivesCIsTheHostRoot) {
  unsetenv("DOSDRIVES");
  Make("work");
  Enter("work");
  EXPECT_EQ(HostPathOf("\\"), "/");
  EXPECT_EQ(HostPathOf("C:\\"), "/");
  // The temporary directory keeps its host spelling, though its name is longer than eight plus
  // three; only the new file takes capitals.
  EXPECT_EQ(HostPathOf("new.log"), root_ + "/work/NEW.LOG");
  EXPECT_EQ(HostPathOf("..\\work\\x"), root_ + "/work/X");
  EXPECT_EQ(FullFormOf("D:x").error, 68);
  EXPECT_EQ(HostPathFor("D:\\x").error, 68);
  // HostPathOf gives the path alone, so a failure shows as an empty string.
  EXPECT_EQ(HostPathOf("D:\\x"), "");
}

TEST_F(DosPathTest, HostNamesAreMatchedIgnoringCaseAndByEightPlusThree) {
  Make("c/Pcb/MAIN");
  Touch("c/Pcb/EventLogs");
  Touch("c/Pcb/users.inf");
  Touch("c/Pcb/README.TXT");
  Touch("c/Pcb/Readme.txt");
  Touch("c/Pcb/Notes.txt");
  Touch("c/Pcb/notes.txt");
  Touch("c/Pcb/eventlog.s");
  Touch("c/Pcb/DoorConfig");
  Drives("C=" + root_ + "/c");
  Enter("c/Pcb/MAIN");
  const std::string pcb = root_ + "/c/Pcb/";
  // An existing part of a path gives its host spelling, a missing one its DOS form. Parents need
  // not exist: NODIR\sub\x becomes NODIR/SUB/X.
  const struct {
    const char* dos_path;
    std::string host_path;
  } cases[] = {
      {"C:\\PCB\\USERS.INF", pcb + "users.inf"},
      {"c:\\pcb\\Users.Inf", pcb + "users.inf"},
      {"C:\\PCB\\DoorConfig", pcb + "DoorConfig"},  // found through DOORCONF.IG
      {"C:\\PCB\\DOORCONF.IG", pcb + "DoorConfig"},
      {"C:\\PCB\\NewFileName", pcb + "NEWFILEN.AME"},   // a new file takes the full form
      {"C:\\PCB\\NewFileNames", pcb + "NEWFILEN.AME"},  // but keeps three behind the dot
      {"C:\\PCB\\ABCDEFGH.IJKL", pcb + "ABCDEFGH.IJK"},
      {"C:\\NODIR\\sub\\x", root_ + "/c/NODIR/SUB/X"},
      {"x", pcb + "MAIN/X"},
      {"..\\users.inf", pcb + "users.inf"},
      {"C:\\", root_ + "/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPathOf(c.dos_path), c.host_path) << c.dos_path;
}

// A DOS name means exactly one file: where it matches more host names, in
// case or by eight-plus-three, it names none and says which they are.  A
// name to write takes its capitals and has no look-alike beside it.
TEST_F(DosPathTest, ADosNameThatMatchesMoreThanOneFileNamesNone) {
  // MAIN and main have to be two directories, which takes a file system that tells case apart.
  Make("c/Pcb/MAIN");
  Make("c/Pcb/main");
  for (const char* name : {"README.TXT", "Readme.txt", "EventLogs", "eventlog.s", "USERS.",
                           "USERS.INFX", "CNAMES", "users.ibk"}) {
    Touch(std::string("c/Pcb/") + name);
  }
  Drives("C=" + root_ + "/c");
  const std::string pcb = root_ + "/c/Pcb";
  // Reading accepts a single match, so USERS.INF finds USERS.INFX. Writing the same name is
  // refused, since the new file would share its DOS name with the old one. Readme.txt is refused
  // even in its exact spelling, because README.TXT stands beside it.
  const struct {
    const char* dos_path;
    bool to_write;
    std::string ambiguity;  // empty: the path names the host path below
    std::string host_path;
  } cases[] = {
      {"C:\\PCB\\README.TXT", false,
       "README.TXT in " + pcb + " names more than one file: README.TXT and Readme.txt", ""},
      {"C:\\PCB\\EVENTLOG.S", false,
       "EVENTLOG.S in " + pcb + " names more than one file: EventLogs and eventlog.s", ""},
      {"C:\\PCB\\MAIN\\X", false, "MAIN in " + pcb + " names more than one file: MAIN and main",
       ""},
      {"C:\\PCB\\USERS.INF", false, "", pcb + "/USERS.INFX"},
      {"C:\\PCB\\USERS.INF", true, "USERS.INF in " + pcb + " is also the DOS name of USERS.INFX",
       ""},
      {"C:\\PCB\\USERS", true, "USERS in " + pcb + " is also the DOS name of USERS.", ""},
      {"C:\\PCB\\USERS.IBK", true, "USERS.IBK in " + pcb + " is also the DOS name of users.ibk",
       ""},
      {"C:\\PCB\\CNAMES", true, "", pcb + "/CNAMES"},
      {"C:\\PCB\\cnames.idx", true, "", pcb + "/CNAMES.IDX"},
      // A file of the path's own spelling is the one to write.
      {"C:\\PCB\\users.ibk", true, "", pcb + "/users.ibk"},
      {"C:\\PCB\\Users.ibk", true, "USERS.IBK in " + pcb + " is also the DOS name of users.ibk",
       ""},
      {"C:\\PCB\\Readme.txt", true,
       "README.TXT in " + pcb + " is also the DOS name of README.TXT and Readme.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dos_path) + (c.to_write ? " to write" : ""));
    const HostPath host = c.to_write ? HostPathToWrite(c.dos_path) : HostPathFor(c.dos_path);
    EXPECT_EQ(host.ambiguity, c.ambiguity);
    EXPECT_EQ(host.path, c.host_path);
    // An ambiguity shows in three ways at once: the text, an empty path and error 64.
    EXPECT_EQ(host.error, c.ambiguity.empty() ? 0 : 64);
  }
}

TEST_F(DosPathTest, TheCurrentDirectoryWinsOverNamesOfTheSameDosForm) {
  // Both names shorten to VAULTIX-.TES, so the DOS form alone cannot tell which directory is
  // meant.
  Make("c/vaultix-test-aaa");
  Make("c/vaultix-test-bbb");
  Drives("C=" + root_ + "/c");
  Enter("c/vaultix-test-bbb");
  DosFullForm form = FullFormOf("event.log");
  EXPECT_EQ(form.path, "C:\\VAULTIX-.TES\\EVENT.LOG");
  // A full form made from a relative path has to lead back to the same directory, though it no
  // longer says that it was relative.
  EXPECT_EQ(HostPathOf(form.path), root_ + "/c/vaultix-test-bbb/EVENT.LOG");
  EXPECT_EQ(HostPathOf("event.log"), root_ + "/c/vaultix-test-bbb/EVENT.LOG");
}

TEST_F(DosPathTest, ACurrentDirectoryWithoutDosFormRefusesRelativePaths) {
  // Two dots leave this name without a DOS form. Only paths that build on the current directory
  // suffer; "\x" does not.
  Make("c/odd.name.here");
  Drives("C=" + root_ + "/c");
  Enter("c/odd.name.here");
  EXPECT_EQ(FullFormOf("x").error, 64);
  EXPECT_EQ(FullFormOf("\\x").path, "C:\\X");
}

// The root would name other files than the ones the path meant.
TEST_F(DosPathTest, ACurrentDirectoryThatIsGoneRefusesRelativePaths) {
  const struct {
    const char* name;
    bool mapped;
  } cases[] = {{"without DOSDRIVES", false}, {"with DOSDRIVES", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make("c/gone");
    if (c.mapped) {
      Drives("C=" + root_ + "/c");
    } else {
      unsetenv("DOSDRIVES");
    }
    Enter("c/gone");
    // Linux lets an empty directory be removed while a process stands in it; asking for the
    // current directory fails from then on.
    ASSERT_EQ(rmdir((root_ + "/c/gone").c_str()), 0);
    EXPECT_EQ(FullFormOf("x").error, 76);
    EXPECT_EQ(HostPathFor("users").error, 76);
    EXPECT_EQ(HostPathOf(c.mapped ? "C:\\x" : "\\x"), c.mapped ? root_ + "/c/X" : "/X");
    // Goes back to the root of the tree, so that the next round starts in a directory that exists.
    Enter(".");
  }
}

TEST(DosNameOfTest, HostNamesInEightPlusThree) {
  // An empty result means that the host name has no DOS form. Names are cut to three behind the
  // dot even when they had none: vaultix-abc123 gives VAULTIX-.ABC.
  const struct {
    const char* host_name;
    const char* dos_name;
  } cases[] = {
      {"users.inf", "USERS.INF"},
      {"EventLogs", "EVENTLOG.S"},
      {"12-21-93.zip", "12-21-93.ZIP"},
      {"longfilename.text", "LONGFILE.TEX"},
      {"vaultix-abc123", "VAULTIX-.ABC"},
      {"a.b.c", ""},
      {".hidden", ""},
      {".", ""},
      {"..", ""},
      {"a b", "A B"},
      {"semi;colon", ""},
      {"back\\slash", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DosNameOf(c.host_name), c.dos_name) << c.host_name;
}

TEST(LooksLikeDosPathTest, BackslashOrDriveLetter) {
  // Slashes alone do not count, though FullFormOf accepts them behind a drive letter, as in
  // c:/pcb/main/users.
  const struct {
    const char* text;
    bool is_path;
  } cases[] = {
      {"C:\\PCB", true},   {"c:users", true},    {"\\COMMAND.COM", true},
      {"pcb\\main", true}, {"users.inf", false}, {"/srv/pcb", false},
      {"-ex", false},      {"1:x", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeDosPath(c.text), c.is_path) << c.text;
}

}  // namespace
