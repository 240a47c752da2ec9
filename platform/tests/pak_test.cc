// pak a ARCHIVE FILE through our adapter over Debian's arc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// GoogleTest builds a new fixture for each test, so no archive is carried from one test to the
// next. The tests run pak in dir_ and read its archives back with nomarch, a separate reader.
class PakTest : public ::testing::Test {
 protected:
  // TMPDIR names a directory of its own, so a temporary file put there and left behind shows up in
  // a listing of arc_temp_.
  ProgramResult Pak(const std::vector<std::string>& args) {
    return RunBuilt("pak", args, dir_.path(), {"PATH=/usr/bin:/bin", "TMPDIR=" + arc_temp_.path()});
  }
  // The exit status is dropped: a listing that fails shows up as a name the test cannot find. -U
  // keeps the names in capitals.
  std::string Listing(const std::string& archive) {
    return RunHost("/usr/bin/nomarch", {"-lU", archive}, dir_.path()).output;
  }

  TempDir dir_;
  TempDir arc_temp_;  // must stay empty: arc works beside the archive
};

TEST_F(PakTest, TheArchiveListsTheFileUnderItsDosName) {
  dir_.Write("bak/users.inf", "user records");
  ProgramResult result = Pak({"a", "bak/12-21-93", "bak/users.inf"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(Entries(dir_ / "bak"), (std::vector<std::string>{"12-21-93.PAK", "users.inf"}));
  // Ten characters are the nine of USERS.INF and the space after it, so a longer name, or another
  // entry ahead of it, fails here.
  EXPECT_EQ(Listing("bak/12-21-93.PAK").substr(0, 10), "USERS.INF ");
  EXPECT_EQ(RunHost("/usr/bin/nomarch", {"-t", "bak/12-21-93.PAK"}, dir_.path()).exit_status, 0);
  EXPECT_EQ(RunHost("/usr/bin/nomarch", {"-p", "bak/12-21-93.PAK"}, dir_.path()).output,
            "user records");
  EXPECT_TRUE(Entries(arc_temp_.path()).empty());
}

TEST_F(PakTest, ALongNameIsStoredInEightPlusThreeWithoutAQuestion) {
  dir_.Write("longfilename.text", "l");
  dir_.Write("EventLogs", "e");
  ProgramResult result = Pak({"a", "day", "longfilename.text", "EventLogs"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find("(y/n)"), std::string::npos) << result.output;
  std::string listing = Listing("day.PAK");
  // The names are cut to eight and three: longfilename.text gives LONGFILE and TEX, and the space
  // in the pattern rules out TEXT. EventLogs has no dot, so its ninth letter becomes the
  // extension: EVENTLOG.S.
  EXPECT_NE(listing.find("LONGFILE.TEX "), std::string::npos) << listing;
  EXPECT_NE(listing.find("EVENTLOG.S "), std::string::npos) << listing;
}

TEST_F(PakTest, WhatArcWouldGetWrongIsRefusedAndTheArchiveKept) {
  dir_.Write("users.inf", "u");
  ASSERT_EQ(Pak({"a", "day", "users.inf"}).exit_status, 0);
  std::string before = dir_.Read("day.PAK");
  // Sparse: four GiB that take no room.
  dir_.Write("huge.dat", "");
  ASSERT_EQ(truncate((dir_ / "huge.dat").c_str(), off_t{1} << 32), 0);
  dir_.Write("two.dots.txt", "t");
  dir_.MakeDir("folder");
  dir_.Write("other/Users.Inf", "another");
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"a", "day", "huge.dat"}, "4 GiB"},
      {{"a", "day", "two.dots.txt"}, "no DOS name"},
      {{"a", "day", "folder"}, "a directory"},
      {{"a", "day", "users.inf", "other/Users.Inf"}, "two files, one stored name"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Pak(c.args);
    EXPECT_NE(result.exit_status, 0) << c.why;
    EXPECT_NE(result.errors.find("pak: "), std::string::npos) << c.why << result.errors;
    if (c.args.size() == 4) {
      EXPECT_NE(result.errors.find("USERS.INF"), std::string::npos) << result.errors;
    }
    EXPECT_EQ(dir_.Read("day.PAK"), before) << c.why;
  }
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"day.PAK", "folder", "huge.dat",
                                                            "other", "two.dots.txt", "users.inf"}));
}

// arc is handed short names in its work directory, and its temporary file
// goes there too, however long the backup directory's path is.
TEST_F(PakTest, ABackupDirectoryWithALongPathWorks) {
  const std::string deep = std::string(40, 'd') + "/" + std::string(40, 'e') + "/BACKUP";
  dir_.Write(deep + "/users.inf", "user records");
  // deep alone is 40 + 1 + 40 + 7 = 88 characters, so the path passes 80 wherever the temporary
  // directory lies.
  ASSERT_GT(Canonical(dir_ / deep).size(), 80u);
  ProgramResult result = Pak({"a", dir_ / (deep + "/12-24-26"), dir_ / (deep + "/users.inf")});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(Entries(dir_ / deep), (std::vector<std::string>{"12-24-26.PAK", "users.inf"}));
  EXPECT_EQ(RunHost("/usr/bin/nomarch", {"-p", deep + "/12-24-26.PAK"}, dir_.path()).output,
            "user records");
  EXPECT_TRUE(Entries(arc_temp_.path()).empty());
}

}  // namespace

// arc under strace, with read errors injected into arc alone: from its
// second read on (the first loads the C library), once or for good.  arc
// takes a failed read for the end of a file and exits 0, or tries again for
// ever; whatever it does, the archive is replaced only by one that holds
// every member whole, and an arc that makes no progress is stopped.
TEST_F(PakTest, ReadErrorsInArcNeverStoreAMemberShort) {
  if (RunHost("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}, dir_.path())
          .exit_status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir stand_in;
  // TZ as a rule, not a file: arc reads nothing before the archive.
  WriteScript(stand_in / "arc",
              "TZ=UTC0 exec strace -f -qq -e trace=read -e status=detached -e "
              "inject=read:error=EIO:when=$FAIL_READ -o /dev/null /usr/bin/arc \"$@\"");
  const std::string users(40'000, 'u'), cnames = "names, names, names";
  dir_.Write("cnames", cnames);
  ASSERT_EQ(Pak({"a", "day", "cnames"}).exit_status, 0);
  const std::string before = dir_.Read("day.PAK");
  dir_.Write("users", users);
  for (const char* when : {"2", "3", "4", "5", "6", "7", "8", "2+", "4+", "6+"}) {
    SCOPED_TRACE(std::string("arc's reads fail at ") + when);
    dir_.Write("day.PAK", before);
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result =
        RunBuilt("pak", {"a", "day", "users"}, dir_.path(),
                 {"PATH=" + stand_in.path() + ":/usr/bin:/bin", "FAIL_READ=" + std::string(when),
                  "VAULTIX_TOOL_STALL_LIMIT=2"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    std::cout << "reads failing at " << when << ": exit status " << result.exit_status << ", "
              << result.errors.substr(0, result.errors.find('\n')) << "\n";
    if (result.exit_status != 0) {
      EXPECT_EQ(dir_.Read("day.PAK"), before) << result.errors;
      EXPECT_NE(result.errors, "");
      continue;
    }
    EXPECT_EQ(RunHost("/usr/bin/nomarch", {"-p", "day.PAK", "users"}, dir_.path()).output, users);
    EXPECT_EQ(RunHost("/usr/bin/nomarch", {"-p", "day.PAK", "cnames"}, dir_.path()).output, cnames);
  }
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"cnames", "day.PAK", "users"}));
}
