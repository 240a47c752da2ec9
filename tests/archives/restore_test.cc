// restore on archives that real runs made, for each format: the board's
// files back under their live names, as the files they replace were.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/archives/dated_board.h"
#include "tests/support/attacker.h"
#include "tests/support/foreign_lock.h"

namespace {

constexpr time_t kBackedUpAt = 1'700'000'000;

// "nobody:nogroup 0600", as restore names an owner and mode.
std::string OwnerAndModeText(uid_t uid, gid_t gid, mode_t mode) {
  const passwd* user = getpwuid(uid);
  const group* group = getgrgid(gid);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return (user ? std::string(user->pw_name) : std::to_string(uid)) + ":" +
         (group ? std::string(group->gr_name) : std::to_string(gid)) + " " + octal;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class RestoreCommandTest : public testing::TestWithParam<std::string> {
 protected:
  // A backup of the board, and then the night it went wrong.
  void SetUp() override {
    for (const char* name : {"USERS", "USERS.inf", "CNAMES"}) {
      const struct timespec times[2] = {{kBackedUpAt, 0}, {kBackedUpAt, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, board.Live(name).c_str(), times, 0), 0);
    }
    ASSERT_EQ(chmod(board.Live("USERS").c_str(), 0660), 0);
    ASSERT_EQ(chmod(board.Live("CNAMES").c_str(), 0640), 0);
    users = ReadFile(board.Live("USERS"));
    users_inf = ReadFile(board.Live("USERS.inf"));
    stamp = StampDaysAgo(1);
    archive = board.BackUp(stamp);
  }

  // What is in MAIN beside the ten.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(board.board.dir / "MAIN"))
      if (name[0] == '.') left.push_back(name);
    return left;
  }

  DatedBoard board{GetParam()};
  std::string users, users_inf, stamp, archive;
};

TEST_P(RestoreCommandTest, PutsBackAGoneFileAndAChangedOneOnlyWhenForced) {
  ASSERT_EQ(unlink(board.Live("USERS.inf").c_str()), 0);
  WriteFile(board.Live("USERS"), "a user signed on since\r\n" + users);

  const ProgramResult refused = board.Tool({"restore", stamp, "USERS", "users.inf"});
  EXPECT_EQ(refused.exit_status, 1) << refused.output;
  EXPECT_NE(refused.errors.find("MAIN\\USERS (" + board.Live("USERS") + ") changed since"),
            std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find("--force replaces it"), std::string::npos) << refused.errors;
  EXPECT_FALSE(board.board.dir.Exists("MAIN/USERS.INF")) << "nothing, not even the gone file";

  const ProgramResult dry = board.Tool({"restore", stamp, "--dry-run", "--force"});
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_NE(LineWith(dry.output, "USERS -> ").find("would be restored (changed since"),
            std::string::npos)
      << dry.output;
  EXPECT_NE(LineWith(dry.output, "USERS.INF -> " + board.Live("USERS.INF"))
                .find("would be restored (gone"),
            std::string::npos)
      << dry.output;
  EXPECT_NE(LineWith(dry.output, "CNAMES -> ").find("left alone"), std::string::npos) << dry.output;
  EXPECT_FALSE(board.board.dir.Exists("MAIN/USERS.INF"));

  const ProgramResult forced = board.Tool({"restore", stamp, "--force"});
  ASSERT_EQ(forced.exit_status, 0) << forced.errors;
  EXPECT_EQ(ReadFile(board.Live("USERS")), users);
  // Gone: it comes back under the DOS capitals, no wider than the board's
  // narrowest file (CNAMES, 0640, less what the umask took from the rest).
  EXPECT_EQ(ReadFile(board.Live("USERS.INF")), users_inf);
  EXPECT_EQ(NamesIn(board.board.dir / "MAIN").size(), 10u);
  const struct stat users_now = StatOf(board.Live("USERS"));
  // Never wider than the backup allowed: the archive, like CNAMES, is 0640.
  EXPECT_EQ(users_now.st_mode & 07777, 0640u) << "the file it replaced was 0660";
  EXPECT_NE(LineWith(forced.output, "restored USERS ").find("0640, narrowed from 0660"),
            std::string::npos)
      << forced.output;
  EXPECT_EQ((StatOf(board.Live("USERS.INF")).st_mode & 0777) & ~0640u, 0u);
  // The formats keep DOS times, to two seconds.
  EXPECT_LE(std::abs(users_now.st_mtime - kBackedUpAt), 2);
  EXPECT_LE(std::abs(StatOf(board.Live("USERS.INF")).st_mtime - kBackedUpAt), 2);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // Restored: the next restore finds nothing to do.
  const ProgramResult again = board.Tool({"restore", stamp});
  EXPECT_EQ(again.exit_status, 0) << again.errors;
  EXPECT_NE(LineWith(again.output, "USERS:").find("left alone"), std::string::npos) << again.output;
}

// Each leaves every live file as it is, forced or not.
TEST_P(RestoreCommandTest, RefusesWhileSomethingStandsInTheWay) {
  WriteFile(board.Live("USERS"), "today's users");
  struct Case {
    const char* what;
    ForeignLockKind lock;
    const char* locked;  // under MAIN, or the backup directory
    const char* expected;
  };
  for (const Case& c : {
           Case{"a node's flock", ForeignLockKind::kFlock, "MAIN/USERS.ibk",
                "is locked by another"},
           Case{"a node's lockf", ForeignLockKind::kLockf, "MAIN/CNAMES", "is locked by another"},
           Case{"a backup run", ForeignLockKind::kFlock, "BACKUP", "still in use after 1 seconds"},
       }) {
    SCOPED_TRACE(c.what);
    const ForeignLock lock(board.board.dir / c.locked, c.lock);
    ASSERT_TRUE(lock.locked());
    const ProgramResult held = board.Tool({"restore", stamp, "--force"}, {"VAULTIX_LOCK_WAIT=1"});
    EXPECT_EQ(held.exit_status, 1);
    EXPECT_NE(held.errors.find(c.expected), std::string::npos) << held.errors;
    EXPECT_EQ(ReadFile(board.Live("USERS")), "today's users");
  }
  // Which of two names DOS sees as one would be the board's file is no guess.
  const std::string twin = board.board.dir.Write("MAIN/USERS.IBK", "an old extract");
  const ProgramResult ambiguous = board.Tool({"restore", stamp, "--force"});
  EXPECT_EQ(ambiguous.exit_status, 1);
  const std::string why = LineWith(ambiguous.errors, "is not one file");
  EXPECT_NE(why.find("USERS.IBK"), std::string::npos) << ambiguous.errors;
  EXPECT_NE(why.find("USERS.ibk"), std::string::npos) << ambiguous.errors;
  ASSERT_EQ(unlink(twin.c_str()), 0);
  // Nor is a link at a live name followed, or replaced.
  const std::string victim = board.board.dir.Write("victim", "not the board's");
  ASSERT_EQ(unlink(board.Live("DIR.LST").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), board.Live("DIR.LST").c_str()), 0);
  const ProgramResult linked = board.Tool({"restore", stamp, "DIR.LST", "--force"});
  EXPECT_EQ(linked.exit_status, 1);
  EXPECT_NE(linked.errors.find("MAIN\\DIR.LST (" + board.Live("DIR.LST") + ") is a link"),
            std::string::npos)
      << linked.errors;
  EXPECT_EQ(ReadFile(victim), "not the board's");
  struct stat link_info {};
  EXPECT_EQ(lstat(board.Live("DIR.LST").c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  // A damaged member is never put back.
  DamageMember(board.Backup(archive), "USERS");
  const ProgramResult damaged = board.Tool({"restore", stamp, "USERS", "--force"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_NE(damaged.errors.find("USERS is damaged"), std::string::npos) << damaged.errors;
  EXPECT_EQ(ReadFile(board.Live("USERS")), "today's users");
  EXPECT_EQ(board.Tool({"restore", stamp, "EVENTLOG.TXT"}).exit_status, 2);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Root on a board its user runs works as that user: the user's own archive
// is restored from, and what comes back is the user's, as the file it
// replaces was; an archive someone else put in its place is not.
TEST_P(RestoreCommandTest, RootRestoresABoardUsersArchiveAsThatUsersFiles) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  const uid_t user = AttackerUid();
  const gid_t group = AttackerGid();
  const std::string root = board.board.dir.path();
  for (const std::string& path : {root, root + "/MAIN", root + "/BACKUP"})
    ASSERT_EQ(chown(path.c_str(), user, group), 0);
  for (const std::string& name : NamesIn(root + "/MAIN"))
    ASSERT_EQ(chown((root + "/MAIN/" + name).c_str(), user, group), 0);
  ASSERT_EQ(chown(board.Backup(archive).c_str(), user, group), 0);
  ASSERT_EQ(unlink(board.Live("USERS.inf").c_str()), 0);
  WriteFile(board.Live("USERS"), "broken");  // as root would leave it: root's, 0644
  ASSERT_EQ(chown(board.Live("USERS").c_str(), user, group), 0);
  ASSERT_EQ(chmod(board.Live("USERS").c_str(), 0600), 0);

  const ProgramResult restored = board.Tool({"restore", stamp, "USERS", "USERS.INF", "--force"});
  ASSERT_EQ(restored.exit_status, 0) << restored.errors;
  for (const char* name : {"USERS", "USERS.INF"}) {
    const struct stat info = StatOf(board.Live(name));
    EXPECT_EQ(info.st_uid, user) << name;
    EXPECT_EQ(info.st_gid, group) << name;
  }
  EXPECT_EQ(StatOf(board.Live("USERS")).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(board.Live("USERS.INF")).st_mode & 0777 & ~0640u, 0u);
  EXPECT_EQ(ReadFile(board.Live("USERS")), users);
  EXPECT_EQ(ReadFile(board.Live("USERS.INF")), users_inf);

  // Root's own cp left the user file root's: the board's user, whom root
  // works as, cannot give it back to root, and says so before anything.
  ASSERT_EQ(unlink(board.Live("USERS.INF").c_str()), 0);
  WriteFile(board.Live("USERS"), "copied by root");
  ASSERT_EQ(chown(board.Live("USERS").c_str(), 0, 0), 0);
  const ProgramResult roots = board.Tool({"restore", stamp, "USERS", "USERS.INF", "--force"});
  EXPECT_EQ(roots.exit_status, 1);
  EXPECT_NE(roots.errors.find("only root can give it back"), std::string::npos) << roots.errors;
  EXPECT_FALSE(board.board.dir.Exists("MAIN/USERS.INF"));
  ASSERT_EQ(chown(board.Live("USERS").c_str(), user, group), 0);

  // Another user's archive renamed over the day's.
  ASSERT_EQ(chown(board.Backup(archive).c_str(), user + 1, group), 0);
  WriteFile(board.Live("USERS"), "broken again");
  const ProgramResult planted = board.Tool({"restore", stamp, "USERS", "--force"});
  EXPECT_EQ(planted.exit_status, 1);
  EXPECT_NE(planted.errors.find("belongs to another user"), std::string::npos) << planted.errors;
  EXPECT_EQ(ReadFile(board.Live("USERS")), "broken again");
}

// The dry run read at night, before the real one: every file is in the
// list with what would happen to it and why not, the live owner of a
// locked one too, and where --force is needed.
TEST_P(RestoreCommandTest, TheDryRunListsEveryFileWithItsVerdict) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  const std::string root = board.board.dir.path();
  for (const std::string& path : {root, root + "/MAIN", root + "/BACKUP"})
    ASSERT_EQ(chown(path.c_str(), AttackerUid(), AttackerGid()), 0);
  for (const std::string& name : NamesIn(root + "/MAIN"))
    ASSERT_EQ(chown((root + "/MAIN/" + name).c_str(), AttackerUid(), AttackerGid()), 0);
  ASSERT_EQ(chown(board.Backup(archive).c_str(), AttackerUid(), AttackerGid()), 0);
  WriteFile(board.Live("CNAMES"), "changed since");
  WriteFile(board.Live("USERS.inf"), "copied by root");
  ASSERT_EQ(chown(board.Live("USERS.inf").c_str(), 0, 0), 0);
  const ForeignLock node(board.Live("USERS"), ForeignLockKind::kFlock);
  ASSERT_TRUE(node.locked());

  const ProgramResult dry = board.Tool({"restore", stamp, "--dry-run"});
  EXPECT_EQ(dry.exit_status, 1) << dry.output;
  const std::string owner =
      OwnerAndModeText(AttackerUid(), AttackerGid(), StatOf(board.Live("USERS")).st_mode);
  const struct {
    const char* member;
    std::string says;
  } verdicts[] = {
      {"USERS -> ", "refused: locked by another program (a node still running?); it is " + owner},
      {"USERS.INF -> ", "refused: belongs to another user, and only root can give it back"},
      {"CNAMES -> ", "needs --force (changed since the backup"},
      {"DIR.LST -> ", "the same as in the archive; left alone"},
  };
  for (const auto& verdict : verdicts) {
    EXPECT_NE(LineWith(dry.output, verdict.member).find(verdict.says), std::string::npos)
        << dry.output;
  }
  EXPECT_EQ(Count(dry.output, " -> "), 10u) << dry.output;
  EXPECT_EQ(ReadFile(board.Live("CNAMES")), "changed since");
}

// A user who can write MAIN but not read the user file shapes the live file
// before a routine forced restore: its own world-writable file in the user
// file's place, or the board's world-readable DIR.LST renamed over it.  The
// user file that comes back is never in its reach.
class RestoreShapedTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
    ASSERT_EQ(chmod(board.Live("USERS").c_str(), 0600), 0);
    users = ReadFile(board.Live("USERS"));
    stamp = StampDaysAgo(1);
    board.BackUp(stamp);
    ASSERT_EQ(chmod(board.board.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((board.board.dir / "MAIN").c_str(), 0777), 0);
  }

  // Whether the attacker can open the user file to read or to write.
  bool AttackerReachesUsers() const {
    const std::string path = board.Live("USERS");
    return !AsAttacker([&] {
      for (const int flags : {O_RDONLY, O_WRONLY}) {
        const int fd = open(path.c_str(), flags);
        if (fd >= 0) _exit(1);
      }
    });
  }

  DatedBoard board{GetParam()};
  std::string users, stamp;
};

TEST_P(RestoreShapedTest, AFileSomeoneElsePutThereStopsTheRestore) {
  const std::string path = board.Live("USERS");
  ASSERT_TRUE(AsAttacker([&] {
    if (unlink(path.c_str()) != 0) _exit(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0 || write(fd, "mine", 4) != 4) _exit(1);
    close(fd);
  }));
  const ProgramResult restore = board.Tool({"restore", stamp, "USERS", "--force"});
  EXPECT_EQ(restore.exit_status, 1) << restore.output;
  EXPECT_NE(restore.errors.find("MAIN\\USERS (" + path +
                                ") belongs to neither the board's user nor root"),
            std::string::npos)
      << restore.errors;
  EXPECT_EQ(ReadFile(path), "mine") << "nothing of the user file reaches it";
}

TEST_P(RestoreShapedTest, ARenamedWorldReadableFileLendsTheRestoredUserFileNoMode) {
  const std::string path = board.Live("USERS");
  ASSERT_TRUE(AsAttacker([&] {
    if (rename(board.Live("DIR.LST").c_str(), path.c_str()) != 0) _exit(1);
  }));
  const ProgramResult restore = board.Tool({"restore", stamp, "USERS", "--force"});
  ASSERT_EQ(restore.exit_status, 0) << restore.errors;
  EXPECT_EQ(ReadFile(path), users);
  EXPECT_NE(LineWith(restore.output, "restored USERS").find("0600, narrowed from 0644"),
            std::string::npos)
      << restore.output;
  EXPECT_FALSE(AttackerReachesUsers());
}

// On the board user's own board the renamed file is that user's: the user
// file comes back as that user's, and still only theirs.
TEST_P(RestoreShapedTest, OnTheBoardUsersBoardTheRestoredUserFileStaysTheirsAlone) {
  const ProgramResult given = RunProgram(
      {.program = "/bin/chown",
       .args = {"-R", std::to_string(AttackerUid()) + ":" + std::to_string(AttackerGid()),
                board.board.dir.path()}});
  ASSERT_EQ(given.exit_status, 0) << given.errors;
  const std::string path = board.Live("USERS");
  ASSERT_EQ(rename(board.Live("DIR.LST").c_str(), path.c_str()), 0);
  const ProgramResult restore = board.Tool({"restore", stamp, "USERS", "--force"});
  ASSERT_EQ(restore.exit_status, 0) << restore.errors;
  EXPECT_EQ(ReadFile(path), users);
  const struct stat info = StatOf(path);
  EXPECT_EQ(info.st_uid, AttackerUid());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RestoreShapedTest, testing::Values("ZIP", "ARJ", "PAK"));

// With NONE the last run's copies are the backup, named without a date.
TEST(RestoreCopiesTest, NoneRestoresFromTheCopiesByNameAlone) {
  DatedBoard board{"NONE"};
  const std::string users_inf = ReadFile(board.Live("USERS.inf"));
  board.BackUp("");
  ASSERT_EQ(unlink(board.Live("USERS.inf").c_str()), 0);
  EXPECT_EQ(board.Tool({"restore", StampDaysAgo(0), "USERS.INF"}).exit_status, 2)
      << "the copies have no date";
  const ProgramResult restored = board.Tool({"restore", "USERS.INF"});
  ASSERT_EQ(restored.exit_status, 0) << restored.errors;
  EXPECT_EQ(ReadFile(board.Live("USERS.INF")), users_inf);
}

// A disk that fails or turned read-only under the restore: the reason is
// the disk's, not a permission the sysop would go looking for.
TEST(RestoreIoErrorTest, TheReasonIsTheErrorTheDiskGave) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  DatedBoard board{"ZIP"};
  const std::string stamp = StampDaysAgo(1);
  board.BackUp(stamp);
  const std::string users = ReadFile(board.Live("USERS"));
  ASSERT_EQ(unlink(board.Live("USERS").c_str()), 0);
  const struct {
    const char* error;
    const char* said;
  } cases[] = {{"EIO", "Input/output error"}, {"EROFS", "Read-only file system"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProgramResult failed = board.ToolFailing(
        {"-e", "trace=fchmod", "-e", std::string("inject=fchmod:error=") + c.error},
        {"restore", stamp, "USERS"});
    EXPECT_EQ(failed.exit_status, 1) << failed.output;
    EXPECT_NE(failed.errors.find(c.said), std::string::npos) << failed.errors;
    EXPECT_EQ(failed.errors.find("Operation not permitted"), std::string::npos) << failed.errors;
    EXPECT_FALSE(board.board.dir.Exists("MAIN/USERS"));
  }
  ASSERT_EQ(board.Tool({"restore", stamp, "USERS"}).exit_status, 0);
  EXPECT_EQ(ReadFile(board.Live("USERS")), users);
}

// With NONE the copies are unpacked by copying them: a copy that cannot be
// read stops the restore with the one reason, and the work directory goes.
TEST(RestoreIoErrorTest, ACopyThatCannotBeReadStopsItWithNothingLeft) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  DatedBoard board{"NONE"};
  board.BackUp("");
  const std::string users = ReadFile(board.Live("USERS"));
  ASSERT_EQ(unlink(board.Live("USERS").c_str()), 0);
  const std::string scratch = board.board.dir.MakeDir("scratch");
  const ProgramResult failed = board.ToolFailing(
      {"-P", board.Backup("USERS"), "-e", "trace=read", "-e", "inject=read:error=EIO"},
      {"restore", "USERS"}, {"TMPDIR=" + scratch});
  EXPECT_EQ(failed.exit_status, 1) << failed.output;
  EXPECT_EQ(failed.errors,
            "vaultix-archive: cannot read " + board.Backup("USERS") + ": Input/output error\n");
  EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{});
  EXPECT_FALSE(board.board.dir.Exists("MAIN/USERS"));
  ASSERT_EQ(board.Tool({"restore", "USERS"}).exit_status, 0);
  EXPECT_EQ(ReadFile(board.Live("USERS")), users);
}

INSTANTIATE_TEST_SUITE_P(Formats, RestoreCommandTest, testing::Values("ZIP", "ARJ", "PAK"));

}  // namespace
