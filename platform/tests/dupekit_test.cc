// dupekit SOURCE DESTINATION: the whole copy or the old destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(DupekitTest, CopiesTheBytesAndTheModificationTime) {
  TempDir dir;
  std::string bytes("binary\0\r\n\x1a data", 16);
  std::string source = dir.Write("pcb/USERS", bytes);
  std::time_t when = LocalTime(1994, 3, 7, 2, 15, 8);
  SetModificationTime(source, when);
  dir.Write("bak/USERS", "an older copy that is longer than the new one");

  ProgramResult result = RunBuilt("dupekit", {source, dir / "bak/USERS"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(dir.Read("bak/USERS"), bytes);
  EXPECT_EQ(ModificationTime(dir / "bak/USERS"), when);
  EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"USERS"});
}

TEST(DupekitTest, TheCopyKeepsThePermissionsButNeverRuns) {
  TempDir dir;
  for (mode_t mode : {mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    std::string source = dir.Write("source", "x");
    chmod(source.c_str(), mode);
    ASSERT_EQ(RunBuilt("dupekit", {"source", "copy"}, dir.path()).exit_status, 0);
    EXPECT_EQ(ModeOf(dir / "copy"), mode & 0666) << std::oct << mode;
    chmod(source.c_str(), 0644);
  }
}

TEST(DupekitTest, AFailedCopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  dir.Write("source", "new bytes");
  dir.MakeDir("a directory");
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"missing", "bak/copy"}, "missing source"},
      {{"source", "nodir/copy"}, "missing directory"},
      {{"a directory", "bak/copy"}, "source is a directory"},
      {{"source", "bak"}, "destination is a directory"},
      {{"source"}, "one argument"},
      {{"source", "bak/copy", "extra"}, "three arguments"},
  };
  for (const auto& c : cases) {
    dir.Write("bak/copy", "old bytes");
    ProgramResult result = RunBuilt("dupekit", c.args, dir.path());
    EXPECT_NE(result.exit_status, 0) << c.why;
    EXPECT_NE(result.output.find("dupekit: "), std::string::npos) << c.why;
    EXPECT_EQ(dir.Read("bak/copy"), "old bytes") << c.why;
    EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"copy"}) << c.why;
  }
}

TEST(DupekitTest, ADiskThatFillsLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("source", std::string(100000, 'x'));
  dir.Write("bak/copy", "old bytes");
  // A file size limit makes the disk full for dupekit alone.
  ProgramResult result =
      RunHost("/usr/bin/prlimit", {"--fsize=4096", ProgramPath("dupekit"), "source", "bak/copy"},
              dir.path());
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.output.find("cannot write"), std::string::npos) << result.output;
  EXPECT_EQ(dir.Read("bak/copy"), "old bytes");
  EXPECT_EQ(Entries(dir / "bak"), std::vector<std::string>{"copy"});
}

// What a killed copy left behind goes once it is a day old; a fresh one may
// belong to a copy still at work.
TEST(DupekitTest, TemporariesOfKilledCopiesAreRemovedOnceADayOld) {
  TempDir dir;
  dir.Write("source", "new bytes");
  dir.Write("bak/.dupekit-OLD123", "half a copy");
  dir.Write("bak/.dupekit-NEW123", "a copy at work");
  dir.Write("bak/.other-OLD123", "not ours");
  SetModificationTime(dir / "bak/.dupekit-OLD123", std::time(nullptr) - 2 * 24 * 3600);
  SetModificationTime(dir / "bak/.other-OLD123", std::time(nullptr) - 2 * 24 * 3600);
  ASSERT_EQ(RunBuilt("dupekit", {"source", "bak/copy"}, dir.path()).exit_status, 0);
  EXPECT_EQ(Entries(dir / "bak"),
            (std::vector<std::string>{".dupekit-NEW123", ".other-OLD123", "copy"}));
}

TEST(DupekitTest, DosPathsAreReadThroughTheDrives) {
  TempDir dir;
  dir.Write("Pcb/Users", "user records");
  dir.MakeDir("BAK");
  std::string root = Canonical(dir.path());
  ProgramResult result = RunBuilt("dupekit", {"C:\\PCB\\USERS", "C:\\BAK\\USERS"}, dir.path(),
                                  {"DOSDRIVES=C=" + root});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(dir.Read("BAK/USERS"), "user records");
}

}  // namespace
