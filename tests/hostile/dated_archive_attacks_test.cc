// vaultix-archive on ground that others share: an old archive renamed over
// the day's, an archive dated after today, archives that another's tool
// shaped, an extract target planted before the extract, and what a killed
// verify or extract leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/hostile_zips.h"
#include "tests/archives/dated_board.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Root's archive of 40 days ago, renamed by another user over today's: it
// is reported, and neither verified nor extracted as today's.
TEST(DatedArchiveAttackTest, AnOldArchiveRenamedOverTodaysIsNotTodays) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  DatedBoard board("ZIP");
  const std::string old_stamp = StampDaysAgo(40);
  const std::string old_name = board.BackUp(old_stamp);
  const std::string today = TodaysDateStamp();
  const std::string todays = board.BackUp(today);
  ASSERT_EQ(chmod(board.board.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((board.board.dir / "BACKUP").c_str(), 0777), 0);
  ASSERT_TRUE(AsAttacker([&] {
    if (rename(board.Backup(old_name).c_str(), board.Backup(todays).c_str()) != 0) _exit(1);
  }));
  const std::string why = "was last changed on " + old_stamp + ", not on the day in its name";
  const ProgramResult verify = board.Tool({"verify", "--quiet"});
  EXPECT_EQ(verify.exit_status, 1) << verify.output << verify.errors;
  EXPECT_NE(verify.errors.find(why), std::string::npos) << verify.errors;
  const ProgramResult dated = board.Tool({"verify", today});
  EXPECT_EQ(dated.exit_status, 1) << dated.output;
  EXPECT_NE(dated.errors.find(why), std::string::npos) << dated.errors;
  const ProgramResult extract = board.Tool({"extract", today, "USERS"});
  EXPECT_EQ(extract.exit_status, 1) << extract.output;
  EXPECT_NE(extract.errors.find(why), std::string::npos) << extract.errors;
  EXPECT_FALSE(fs::exists(board.board.dir / today));
  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 1);
  EXPECT_NE(list.errors.find(why), std::string::npos) << list.errors;
}

// An archive dated after today is never the newest.
TEST(DatedArchiveAttackTest, AnArchiveDatedAfterTodayIsNeverTheNewest) {
  DatedBoard board("ZIP");
  const std::string todays = board.BackUp(TodaysDateStamp());
  const std::string future = board.CopyAs(todays, StampDaysAgo(-10));
  DamageMember(board.Backup(future), "USERS");
  const ProgramResult verify = board.Tool({"verify"});
  EXPECT_EQ(verify.exit_status, 0) << verify.output << verify.errors;
  EXPECT_EQ(verify.output.rfind(todays + " in ", 0), 0u) << verify.output;
}

// Today's archive, as another's tool could shape it: one 64 MiB entry of
// zeros and as many central records as a directory holds, all pointing at
// it.  Inflated once for each record it would hold verify and status, and
// the backup directory's lock with them, for most of an hour; the records
// alone make it damaged, before anything is inflated.
TEST(ShapedArchiveTest, RecordsThatShareOneEntryMakeTheArchiveDamagedAtOnce) {
  DatedBoard board("ZIP");
  const std::string name = board.BackUp(TodaysDateStamp());
  const HandEntry zeros = DeflatedZeros("USERS", 261000);
  ASSERT_GT(zeros.size, 64u << 20);
  WriteFile(board.Backup(name), HandMadeZip({zeros}, std::vector<size_t>(20000, 0)));
  const ProgramResult verify = board.Tool({"verify", "--quiet"});
  EXPECT_EQ(verify.exit_status, 1) << verify.errors;
  EXPECT_NE(verify.errors.find("is not a ZIP archive (central records 1 and 2 share a local "
                               "header)"),
            std::string::npos)
      << verify.errors;
  const ProgramResult status = board.Tool({"status"});
  EXPECT_EQ(status.exit_status, 1) << status.errors;
  EXPECT_EQ(status.output.rfind("DAMAGED: " + name + ", its test failed", 0), 0u) << status.output;
  // Refused on its records alone: not one member was read.
  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 1) << list.errors;
  const std::string row = LineWith(list.output, name);
  EXPECT_NE(row.find(" 0  FAILED"), std::string::npos) << list.output;
}

// A member name with a line end in it: the cron check reads verify --quiet's
// lines, and the name forges none of its own.  Every line of every program
// that names it is the program's own, the name shown escaped.
TEST(ShapedArchiveTest, ALineEndInAMemberNameForgesNoLine) {
  DatedBoard board("ZIP");
  const std::string name = board.BackUp(TodaysDateStamp());
  const std::string forged = "FORGED-LINE 01-01-27.ZIP: whole and complete";
  WriteFile(board.Backup(name), HandMadeZip({StoredEntry("Z\n" + forged, "z")}, {0}));
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string ProgramResult::*stream;
  } runs[] = {
      {"vaultix-archive", {"verify", "--quiet"}, &ProgramResult::errors},
      {"vaultix-archive", {"verify"}, &ProgramResult::errors},
      {"vaultix-archive", {"verify"}, &ProgramResult::output},
      {"pkzip", {"-v", "BACKUP/" + name}, &ProgramResult::output},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[0] + " " + run.args.back());
    const ProgramResult result = RunProgram({.program = ProgramPath(run.program),
                                             .args = run.args,
                                             .directory = board.board.dir.path(),
                                             .env = {"DOSDRIVES=C=" + board.board.dir.path()}});
    const std::string& text = result.*run.stream;
    EXPECT_NE(text.find("Z\\x0a" + forged), std::string::npos) << text;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
      EXPECT_NE(text.compare(++at, forged.size(), forged), 0) << text;
    }
  }
}

// Adds the bytes to the archive under OLD/USERS, as another format's own
// tool stores a path.
void AddUnderAPath(const DatedBoard& board, const std::string& archive, const std::string& bytes) {
  TempDir work;
  work.MakeDir("OLD");
  work.Write("OLD/USERS", bytes);
  work.Write("USERX", bytes);
  const std::string format = board.extension;
  ProgramRun add{.directory = work.path()};
  if (format == ".ZIP") add = {"/usr/bin/zip", {"-q", archive, "OLD/USERS"}, work.path()};
  if (format == ".ARJ") add = {"/usr/bin/arj", {"a", "-y", archive, "OLD/USERS"}, work.path()};
  // arc keeps no path: the name is set in the member's header after it.
  if (format == ".PAK") add = {"/usr/bin/arc", {"a", archive, "USERX"}, work.path()};
  ASSERT_EQ(RunProgram(add).exit_status, 0) << format;
  if (format != ".PAK") return;
  std::string pak = ReadFile(archive);
  const size_t name = pak.rfind(std::string("USERX\0", 6));
  ASSERT_NE(name, std::string::npos);
  pak.replace(name, 13, std::string("OLD/USERS\0\0\0\0", 13));
  WriteFile(archive, pak);
}

// An archive holds USERS, then OLD/USERS with the live bytes: an unpack
// that drops the path would deliver those for USERS.  Either name is then
// no member, and the archive is damaged, in every format.
TEST(ShapedArchiveTest, AMemberUnderAPathOrOfAnotherMembersNameIsNoMember) {
  for (const char* format : {"ZIP", "ARJ", "PAK"}) {
    SCOPED_TRACE(format);
    DatedBoard board(format);
    const std::string today = TodaysDateStamp();
    const std::string name = board.BackUp(today);
    const std::string live = "the live users, changed since the backup";
    WriteFile(board.Live("USERS"), live);
    AddUnderAPath(board, board.Backup(name), live);

    const ProgramResult verify = board.Tool({"verify"});
    EXPECT_EQ(verify.exit_status, 1) << verify.output << verify.errors;
    EXPECT_NE(verify.output.find("NOT whole and complete: its test failed;"), std::string::npos)
        << verify.output;
    const std::string row = LineWith(verify.output, "  USERS  ");
    EXPECT_NE(row.find("STORED 2 TIMES"), std::string::npos) << verify.output;
    EXPECT_NE(verify.errors.find("OLD/USERS is damaged: its name holds a path"), std::string::npos)
        << verify.errors;

    const ProgramResult extract = board.Tool({"extract", today, "USERS"});
    EXPECT_EQ(extract.exit_status, 1) << extract.output;
    EXPECT_NE(extract.errors.find("USERS is damaged in"), std::string::npos) << extract.errors;
    EXPECT_FALSE(fs::exists(board.board.dir / today));
    const ProgramResult restore = board.Tool({"restore", today, "USERS", "--force"});
    EXPECT_EQ(restore.exit_status, 1) << restore.output;
    EXPECT_NE(restore.errors.find("USERS is damaged in"), std::string::npos) << restore.errors;
    EXPECT_EQ(ReadFile(board.Live("USERS")), live);
  }
}

// Someone who can write the board's directory (sticky, as the configuration
// rule allows) makes the extract's directory first: the extract refuses it.
// A named target must be the running user's, written by no one else.
TEST(ExtractTargetAttackTest, APlantedTargetIsNeverExtractedInto) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  DatedBoard board("ZIP");
  const std::string today = TodaysDateStamp();
  board.BackUp(today);
  ASSERT_EQ(chmod(board.board.dir.path().c_str(), 01777), 0);
  const std::string planted = board.board.dir / today;
  ASSERT_TRUE(AsAttacker([&] {
    if (mkdir(planted.c_str(), 0777) != 0) _exit(1);
  }));
  const ProgramResult extract = board.Tool({"extract", today});
  EXPECT_EQ(extract.exit_status, 1) << extract.output;
  EXPECT_NE(extract.errors.find("is there already"), std::string::npos) << extract.errors;
  EXPECT_TRUE(fs::is_empty(planted));

  TempDir places;
  ASSERT_EQ(chmod(places.path().c_str(), 0755), 0);
  const struct {
    const char* what;
    std::function<std::string()> make;
    const char* reason;  // empty: extracted
  } cases[] = {
      {"another user's directory",
       [&] {
         const std::string dir = places.MakeDir("theirs");
         EXPECT_EQ(chown(dir.c_str(), AttackerUid(), AttackerGid()), 0);
         return dir;
       },
       "belongs to uid "},
      {"a directory everyone can write",
       [&] {
         const std::string dir = places.MakeDir("open");
         EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
         return dir;
       },
       "can be written by others"},
      {"below another user's directory",
       [&] {
         const std::string dir = places.MakeDir("their/mine");
         EXPECT_EQ(chown((places / "their").c_str(), AttackerUid(), AttackerGid()), 0);
         return dir;
       },
       "belongs to uid "},
      {"a directory of the running user's", [&] { return places.MakeDir("ours"); }, ""},
      {"one that is not there yet", [&] { return places / "new"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string to = c.make();
    const ProgramResult result = board.Tool({"extract", today, "USERS", "--to", to});
    if (*c.reason == '\0') {
      EXPECT_EQ(result.exit_status, 0) << result.errors;
      EXPECT_TRUE(fs::exists(to + "/USERS"));
    } else {
      EXPECT_EQ(result.exit_status, 1) << result.output;
      EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
      EXPECT_FALSE(fs::exists(to + "/USERS"));
    }
  }
}

// A verify or an extract killed outright leaves its private directory with
// partial members: the next one removes it once it is a day old, in the
// scratch directory and in the extract's target alike.
TEST(KilledUnpackTest, ItsLeftoversGoOnceADayOld) {
  DatedBoard board("ZIP");
  const std::string today = TodaysDateStamp();
  board.BackUp(today);
  TempDir scratch, target;
  const timespec two_days_ago{time(nullptr) - 2 * 24 * 3600, 0};
  for (const std::string& place : {scratch.path(), target.path()}) {
    for (const char* work : {".vaultix-archive-OLD123", ".vaultix-archive-NEW123"}) {
      const std::string dir = place + "/" + work;
      fs::create_directories(dir + "/members");
      WriteFile(dir + "/members/USERS", "part of a member");  // as a kill leaves it
      ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
      ASSERT_EQ(chmod((dir + "/members").c_str(), 0700), 0);
    }
    const timespec times[2] = {two_days_ago, two_days_ago};
    ASSERT_EQ(utimensat(AT_FDCWD, (place + "/.vaultix-archive-OLD123").c_str(), times, 0), 0);
  }
  ASSERT_EQ(board.Tool({"verify"}, {"TMPDIR=" + scratch.path()}).exit_status, 0);
  ASSERT_EQ(board.Tool({"extract", today, "--to", target.path()}).exit_status, 0);
  for (const std::string& place : {scratch.path(), target.path()}) {
    SCOPED_TRACE(place);
    EXPECT_FALSE(fs::exists(place + "/.vaultix-archive-OLD123"));
    EXPECT_TRUE(fs::exists(place + "/.vaultix-archive-NEW123"));
  }
}

}  // namespace
