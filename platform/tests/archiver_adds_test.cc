// What the three archivers (arj and pak over Debian's tools, our own pkzip)
// promise alike for an add: a later run finds the day's archive whatever
// its case and keeps its entries, a failed add leaves it byte for byte, and
// a new archive the tool damaged never replaces the old.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

struct Format {
  const char* tool;       // the adapter, as the interpreter finds it
  const char* add;        // its add command
  const char* add_again;  // the same, as a DOS user may type it
  const char* unknown;    // a command or switch it does not pass on
  const char* extension;  // of an archive it makes
  // Its host tool's listing and test of an archive (the path is appended).
  std::vector<std::string> list;
  std::vector<std::string> test;
  // Its host tool's print of a member to standard output (the path and
  // the member's name are appended), where one prints the bytes alone.
  std::vector<std::string> print;
  // The real tool the adapter runs, which a damaging stand-in wraps, with
  // where the damage goes: the size a cut archive keeps, and how far before
  // the end an entry's bytes are changed. Null for our own pkzip.
  const char* real;
  int cut_to;
  int changed_from_end;
  // An add that names no file fails; arj's leaves the archive as it was and
  // exits 0.
  bool refuses_an_empty_add = true;
};

const Format kFormats[] = {
    {"arj",
     "a",
     "a",
     "x",
     ".ARJ",
     {"/usr/bin/arj", "v"},
     {"/usr/bin/arj", "t"},
     {},
     "/usr/bin/arj",
     60,
     24,
     false},
    {"pak",
     "a",
     "a",
     "x",
     ".PAK",
     {"/usr/bin/nomarch", "-lU"},
     {"/usr/bin/nomarch", "-t"},
     {"/usr/bin/nomarch", "-p"},
     "/usr/bin/arc",
     40,
     12},
    {"pkzip",
     "-ex",
     "-EX",
     "-q",
     ".ZIP",
     {"/usr/bin/unzip", "-Z1"},
     {"/usr/bin/unzip", "-t"},
     {"/usr/bin/unzip", "-C", "-p"},
     nullptr,
     0,
     0},
};

// Names the case in test listings.
std::string ToolName(const testing::TestParamInfo<Format>& format) {
  return format.param.tool;
}
void PrintTo(const Format& format, std::ostream* out) {
  *out << format.tool;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class ArchiverAddTest : public ::testing::TestWithParam<Format> {
 protected:
  // The adapter with our tools first on PATH, as the interpreter finds them,
  // then a stand-in's directory, then the system's.
  ProgramResult Add(std::vector<std::string> args, const std::string& does = "") {
    const std::string tools = Canonical(ProgramPath("."));
    std::vector<std::string> env = {"PATH=" + tools + ":" + stand_in_.path() + ":/usr/bin:/bin",
                                    "TMPDIR=" + tool_temp_.path(), "STAND_IN_DOES=" + does};
    return RunBuilt(GetParam().tool, args, dir_.path(), env);
  }
  ProgramResult Host(std::vector<std::string> command, const std::string& archive) {
    command.push_back(archive);
    const std::string program = command.front();
    command.erase(command.begin());
    return RunHost(program, command, dir_.path());
  }
  std::string Archive(const char* base) const { return base + std::string(GetParam().extension); }

  TempDir dir_;
  TempDir stand_in_;
  TempDir tool_temp_;  // must stay empty: each tool works beside the archive
};

TEST_P(ArchiverAddTest, LaterAddsKeepEarlierEntriesAndFindTheArchiveInAnyCase) {
  const Format& format = GetParam();
  dir_.Write("users", "u1");
  dir_.Write("cnames.idx", "c");
  dir_.Write("dir.lst", "d");
  ASSERT_EQ(Add({format.add, "day", "users"}).exit_status, 0);
  ASSERT_EQ(Add({format.add, "day", "cnames.idx"}).exit_status, 0);
  const std::string lower = "day" + Lower(format.extension);
  std::rename((dir_ / Archive("day")).c_str(), (dir_ / lower).c_str());
  dir_.Write("users", "u2, longer");
  ASSERT_EQ(Add({format.add, "day", "users"}).exit_status, 0);
  ASSERT_EQ(Add({format.add_again, "day", "dir.lst"}).exit_status, 0);
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{"cnames.idx", lower, "dir.lst", "users"}));
  const std::string listing = Lower(Host(format.list, lower).output);
  for (const char* name : {"users", "cnames.idx", "dir.lst"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  }
  EXPECT_EQ(listing.find("users", listing.find("users") + 1), std::string::npos)
      << "one entry a name\n"
      << listing;
  EXPECT_EQ(Host(format.test, lower).exit_status, 0);
  if (!format.print.empty()) {
    std::vector<std::string> print = format.print;
    print.push_back(lower);
    EXPECT_EQ(Host(print, "users").output, "u2, longer") << "the later add replaced it";
  }
  EXPECT_TRUE(Entries(tool_temp_.path()).empty());
}

TEST_P(ArchiverAddTest, AFailedAddLeavesTheArchiveByteForByte) {
  const Format& format = GetParam();
  dir_.Write("users.inf", "u");
  ASSERT_EQ(Add({format.add, "day", "users.inf"}).exit_status, 0);
  const std::string before = dir_.Read(Archive("day"));
  dir_.MakeDir("a directory");
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{format.add, "day", "missing.txt"}, "missing file"},
      {{format.add, "day", "users.inf", "missing.txt"}, "one of two files missing"},
      {{format.add, "day", "a directory"}, "a directory"},
      {{format.add, "day"}, "no file"},
      {{format.unknown, "day", "users.inf"}, "a command not passed on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.args.size() == 2 && !format.refuses_an_empty_add) continue;
    const ProgramResult result = Add(c.args);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.errors.find(std::string(format.tool) + ": "), std::string::npos)
        << result.errors;
    EXPECT_EQ(dir_.Read(Archive("day")), before);
  }
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{"a directory", Archive("day"), "users.inf"}));
}

INSTANTIATE_TEST_SUITE_P(EachArchiver, ArchiverAddTest, testing::ValuesIn(kFormats), ToolName);

// A stand-in for the real tool that adds with it, then does something to
// what it wrote and exits 0: only the adapter's own test of the new archive
// can tell, and it must not report success past it.
class DamagingStandInTest : public ArchiverAddTest {
 protected:
  void SetUp() override {
    const std::string real = GetParam().real;
    WriteScript(stand_in_ / real.substr(real.rfind('/') + 1),
                "if [ \"$1\" != a ]; then exec " + real + " \"$@\"; fi\n" + real +
                    " \"$@\" || exit $?\n" + "for archive in *" + GetParam().extension +
                    "; do eval \"$STAND_IN_DOES\"; done\nexit 0");
  }
};

TEST_P(DamagingStandInTest, ADamagedNewArchiveNeverReplacesTheOld) {
  const Format& format = GetParam();
  dir_.Write("users.inf", "user records, user records, user records");
  dir_.Write("cnames", "names, names, names, names, names, names");
  ASSERT_EQ(Add({format.add, "day", "users.inf"}).exit_status, 0);
  const std::string before = dir_.Read(Archive("day"));
  const struct {
    const char* what;
    std::string does;
  } cases[] = {
      {"garbage", "printf 'no archive at all' > \"$archive\""},
      {"cut short", "truncate -s " + std::to_string(format.cut_to) + " \"$archive\""},
      {"bytes of an entry changed",
       "printf XXXX | dd of=\"$archive\" bs=1 seek=$(($(stat -c %s \"$archive\") - " +
           std::to_string(format.changed_from_end) + ")) conv=notrunc 2>/dev/null"},
      {"removed", "rm \"$archive\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult result = Add({format.add, "day", "cnames"}, c.does);
    EXPECT_NE(result.exit_status, 0) << result.output;
    EXPECT_NE(result.errors.find(std::string(format.tool) + ": "), std::string::npos)
        << result.errors;
    EXPECT_EQ(dir_.Read(Archive("day")), before);
    EXPECT_EQ(Entries(dir_.path()),
              (std::vector<std::string>{"cnames", Archive("day"), "users.inf"}));
  }
}

// pkzip writes its archives itself: there is no tool to stand in for.
INSTANTIATE_TEST_SUITE_P(EachWrappedTool, DamagingStandInTest,
                         testing::Values(kFormats[0], kFormats[1]), ToolName);

}  // namespace
