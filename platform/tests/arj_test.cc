// arj a ARCHIVE FILE through our adapter over the real arj.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// Runs the built arj adapter in a temporary directory and checks the archive, exit status and
// messages it leaves. The base fixture puts the adapter ahead of the system directories on PATH,
// while RealArj goes around it, so that listings and integrity tests come from the host's arj. Two
// derived fixtures put a shell script between the adapter and the real program: one records what
// it is handed, the other adds for real and then damages the result. Both scripts take their
// behaviour from STAND_IN_DOES. The tests compare whole directory listings, so a leftover
// temporary file fails them as surely as a wrong archive.
class ArjTest : public ::testing::Test {
 protected:
  // Our adapter comes first on PATH, as the interpreter finds it.
  ProgramResult Arj(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // The derived fixtures pass a PATH of their own, which lands behind this one, and they rely on
    // the later entry taking effect.
    env.insert(env.begin(), "PATH=" + Canonical(ProgramPath(".")) + ":/usr/bin:/bin");
    return RunBuilt("arj", args, dir_.path(), env);
  }
  ProgramResult RealArj(const std::vector<std::string>& args) {
    return RunHost("/usr/bin/arj", args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(ArjTest, TheArchiveHoldsBareNamesAndPassesArjsTest) {
  dir_.Write("bak/users.inf", "user records");
  dir_.Write("bak/cnames", "names");
  // ARJ_SW holds default switches for arj; the archive has to come out right in spite of them.
  ProgramResult result = Arj({"a", "bak/12-21-93", "bak/users.inf"}, {"ARJ_SW=-jm1 -r"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find('\b'), std::string::npos);  // no progress indicator
  // The first add named its file by a relative path, this one by a full path; neither may leave a
  // directory in the stored name.
  ASSERT_EQ(Arj({"a", "bak/12-21-93", dir_ / "bak/cnames"}).exit_status, 0);
  EXPECT_EQ(Entries(dir_ / "bak"),
            (std::vector<std::string>{"12-21-93.ARJ", "cnames", "users.inf"}));

  EXPECT_EQ(RealArj({"t", "bak/12-21-93.ARJ"}).exit_status, 0);
  std::string listing = RealArj({"v", "bak/12-21-93.ARJ"}).output;
  // The pattern runs from the entry number to the line end, so a directory before the name or
  // extra text after it would not match.
  EXPECT_NE(listing.find("001) users.inf\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("002) cnames\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(") bak/"), std::string::npos) << listing;
}

// A stand-in for the real arj, first on PATH after our adapter, shows what
// the adapter hands it.
class ArjStandInTest : public ArjTest {
 protected:
  void SetUp() override {
    // The record has three lines: ARJ_SW, the target of descriptor 0, and the arguments. The form
    // ${ARJ_SW-unset} prints "unset" when the variable is absent, whereas an empty one would print
    // as nothing. STAND_IN_DOES is left unquoted so that the shell splits it into a command and
    // its arguments.
    WriteScript(stand_in_ / "arj",
                "{ echo \"ARJ_SW=${ARJ_SW-unset}\"; readlink /proc/self/fd/0; echo \"$@\"; } > " +
                    dir_ / "seen" + "\n" + "$STAND_IN_DOES");
  }
  // Hides the base class's Arj, hence the qualified call. ARJ_SW is set here so that "unset" in
  // the record proves the adapter took it away.
  ProgramResult Arj(const std::vector<std::string>& args, const std::string& does) {
    return ArjTest::Arj(
        args, {"PATH=" + Canonical(ProgramPath(".")) + ":" + stand_in_.path() + ":/usr/bin:/bin",
               "ARJ_SW=-jm", "STAND_IN_DOES=" + does});
  }
  TempDir stand_in_;
};

TEST_F(ArjStandInTest, TheRealArjGetsNoInputNoArjSwAndItsSwitches) {
  dir_.Write("day.ARJ", "old archive");
  dir_.Write("users.inf", "u");
  ProgramResult result = Arj({"a", "day", "users.inf"}, "exit 7");
  EXPECT_EQ(result.exit_status, 7);
  std::string seen = dir_.Read("seen");
  // Compares all that was recorded before the first "day.ARJ": two whole lines and the command
  // with its switches. Were the name missing, find would give npos and the entire record would be
  // compared, which fails too.
  EXPECT_EQ(seen.substr(0, seen.find("day.ARJ")), "ARJ_SW=unset\n/dev/null\na -e -i -y ");
  // It reads a name in its private directory, where nobody else can swap it.
  EXPECT_NE(seen.find("day.ARJ members/users.inf\n"), std::string::npos) << seen;
  EXPECT_EQ(dir_.Read("day.ARJ"), "old archive");
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"day.ARJ", "seen", "users.inf"}));
}

TEST_F(ArjStandInTest, AnArjThatRunsTooLongIsStoppedAndChangesNothing) {
  dir_.Write("day.ARJ", "old archive");
  dir_.Write("users.inf", "u");
  auto start = std::chrono::steady_clock::now();
  // Calls RunBuilt itself because the fixture's Arj has no place for the time limit. With "exec",
  // sleep takes over the script's process, so no child is left sleeping once that process is
  // stopped.
  ProgramResult result = RunBuilt("arj", {"a", "day", "users.inf"}, dir_.path(),
                                  {"PATH=" + stand_in_.path() + ":/usr/bin:/bin",
                                   "STAND_IN_DOES=exec sleep 60", "VAULTIX_TOOL_TIME_LIMIT=1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.errors.find("did not finish"), std::string::npos) << result.errors;
  EXPECT_EQ(dir_.Read("day.ARJ"), "old archive");
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"day.ARJ", "seen", "users.inf"}));
}

TEST_F(ArjTest, AFileOfFourGiBIsRefusedAtOnceAndTheArchiveKept) {
  dir_.Write("users.inf", "u");
  ASSERT_EQ(Arj({"a", "day", "users.inf"}).exit_status, 0);
  const std::string before = dir_.Read("day.ARJ");
  // Sparse: four GiB that take no room.
  dir_.Write("huge.dat", "");
  // 1 << 32 is 4294967296, the first size that does not fit in 32 bits. The shift is done in off_t
  // because it would overflow an int.
  ASSERT_EQ(truncate((dir_ / "huge.dat").c_str(), off_t{1} << 32), 0);
  const auto start = std::chrono::steady_clock::now();
  ProgramResult result = Arj({"a", "day", "huge.dat"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.errors.find("4 GiB or more"), std::string::npos) << result.errors;
  EXPECT_EQ(dir_.Read("day.ARJ"), before);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"day.ARJ", "huge.dat", "users.inf"}));
}

// A stand-in for the real arj that adds with the real one, then does
// something to what it wrote and exits 0: only arj's own test of the new
// archive can tell, and the adapter must not report success past it.
class ArjDamagingStandInTest : public ArjTest {
 protected:
  void SetUp() override {
    // Commands other than "a" go straight to the real arj, so a test of the damaged archive gives
    // an honest answer. A real failure to add keeps its own status; after a good add the damage is
    // done and the status is 0 regardless.
    WriteScript(stand_in_ / "arj",
                "if [ \"$1\" != a ]; then exec /usr/bin/arj \"$@\"; fi\n"
                "/usr/bin/arj \"$@\" || exit $?\n"
                "for archive in *.ARJ; do eval \"$STAND_IN_DOES\"; done\n"
                "exit 0");
  }
  ProgramResult Arj(const std::vector<std::string>& args, const std::string& does) {
    return ArjTest::Arj(
        args, {"PATH=" + Canonical(ProgramPath(".")) + ":" + stand_in_.path() + ":/usr/bin:/bin",
               "STAND_IN_DOES=" + does});
  }
  TempDir stand_in_;
};

TEST_F(ArjDamagingStandInTest, AnArjThatWritesNoNewArchiveIsNoSuccess) {
  dir_.Write("users.inf", "u");
  // No older archive exists here, so nothing but the exit status can tell the caller that the
  // backup was not made.
  ProgramResult result = Arj({"a", "day", "users.inf"}, "rm \"$archive\"");
  EXPECT_NE(result.exit_status, 0) << result.output;
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"users.inf"}));
}

}  // namespace
