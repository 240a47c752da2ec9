// The restore commands of the README and the man page, carried out as root
// as they are written, on a board its own user runs and on archives a real
// run made: they must give back the bytes that were backed up as the board
// user's files, stop when the live file changed, and refuse an archive that
// is not the board user's.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/documented/doc_blocks.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The documents' example board, day and board user.
constexpr char kDocumentedBoard[] = "/srv/pcb/PCB";
constexpr char kDocumentedDay[] = "12-22-26";
constexpr char kDocumentedUser[] = "pcb";

struct Format {
  const char* archiver;
  const char* markdown_heading;
  const char* man_heading;
};

struct Document {
  const char* name;
  std::vector<std::string> blocks;  // the format's by-hand blocks
  std::string copy_back;            // the block that copies the files back
};

std::string Readme() {
  return MarkdownSection(SourceFile("README.md"), "## Restoring");
}

// The restore blocks of both documents, each under the heading of its format.
std::vector<Document> RestoreBlocks(const Format& format) {
  const std::string readme = Readme();
  const std::string page = ManSection(SourceFile("app/vaultix.1"), "RESTORING");
  const std::string man_subsection = page.substr(page.find(format.man_heading));
  return {
      {"README.md", FencedBlocks(MarkdownSection(readme, format.markdown_heading)),
       BlockWith(FencedBlocks(readme), "install ")},
      {"vaultix.1", {ManExamples(man_subsection).at(0)}, BlockWith(ManExamples(page), "install ")},
  };
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Names the case in test listings.
void PrintTo(const Format& format, std::ostream* out) {
  *out << format.archiver;
}

class RestoreTest : public ::testing::TestWithParam<Format> {
 protected:
  // A board that its own user runs, backed up by root's run; everything of
  // it, the archive too, then given to that user, as the user's own runs
  // would have made it.
  void SetUp() override {
    if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
    // The board's user reaches its board and its scratch directories.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    const ProgramResult made = RunProgram({.program = "/bin/sh",
                                           .args = {VAULTIX_SOURCE_DIR "/examples/make-board.sh",
                                                    board_, "40", "12", GetParam().archiver}});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    const ProgramResult run = RunProgram({.program = ProgramPath("vaultix"), .directory = board_});
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    const std::vector<std::string> archives = NamesIn(board_ + "/BACKUP");
    ASSERT_EQ(archives.size(), 1u);
    archive_ = board_ + "/BACKUP/" + archives[0];
    day_ = archives[0].substr(0, archives[0].find('.'));
    const passwd* user = getpwuid(AttackerUid());
    const group* group = getgrgid(AttackerGid());
    ASSERT_TRUE(user != nullptr && group != nullptr) << "the board's user needs a name";
    user_ = user->pw_name;
    group_ = group->gr_name;
    const ProgramResult given =
        RunProgram({.program = "/bin/chown", .args = {"-R", user_ + ":" + group_, board_}});
    ASSERT_EQ(given.exit_status, 0) << given.errors;
    users_ = ReadFile(board_ + "/MAIN/USERS");
    users_inf_ = ReadFile(board_ + "/MAIN/USERS.inf");
    users_time_ = StatOf(board_ + "/MAIN/USERS").st_mtime;
  }

  // Runs a documented block as root, with the board, day and user of this
  // test in place of the documents', in `directory`; the block's mktemp
  // makes its directory under `scratch`, which the board's user owns.
  ProgramResult Carry(const std::string& block, const std::string& scratch,
                      const std::string& directory = "") const {
    std::string script = ReplaceAll(block, kDocumentedBoard, board_);
    script = ReplaceAll(script, kDocumentedDay, day_);
    script = ReplaceAll(script, std::string("-g ") + kDocumentedUser, "-g " + group_);
    script = ReplaceAll(script, kDocumentedUser, user_);
    mkdir(scratch.c_str(), 0700);
    EXPECT_EQ(chown(scratch.c_str(), AttackerUid(), AttackerGid()), 0);
    const std::string bin = ProgramPath("vaultix").substr(0, ProgramPath("vaultix").rfind('/'));
    return RunProgram({.program = "/bin/sh",
                       .args = {"-e", "-c", script},
                       .directory = directory.empty() ? root_.path() : directory,
                       .env = {"TMPDIR=" + scratch, "DOSDRIVES",
                               // Debian's own arj before the adapter of ours.
                               "PATH=/usr/sbin:/usr/bin:/sbin:/bin:" + bin}});
  }

  // The one directory a block made under scratch.
  static std::string MadeIn(const std::string& scratch) {
    const std::vector<std::string> made = NamesIn(scratch);
    EXPECT_EQ(made.size(), 1u) << "the block works in one fresh directory";
    return made.empty() ? scratch : scratch + "/" + made[0];
  }

  void ExpectTheBoardUsers(const std::string& path, mode_t mode) const {
    const struct stat info = StatOf(path);
    EXPECT_EQ(info.st_uid, AttackerUid()) << path;
    EXPECT_EQ(info.st_gid, AttackerGid()) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
  std::string archive_, day_, user_, group_, users_, users_inf_;
  time_t users_time_ = 0;
};

TEST_P(RestoreTest, DocumentedCommandsGiveBackTheBackedUpBytes) {
  for (const Document& document : RestoreBlocks(GetParam())) {
    SCOPED_TRACE(document.name);
    ASSERT_EQ(document.blocks.size(), 1u) << "one block for " << GetParam().archiver;
    const std::string block = document.blocks[0];
    EXPECT_NE(block.find(std::string(kDocumentedDay) + "." + GetParam().archiver),
              std::string::npos)
        << block;
    const std::string scratch = root_ / (std::string("restore-") + document.name);
    const ProgramResult restored = Carry(block, scratch);
    EXPECT_EQ(restored.exit_status, 0) << block << restored.output << restored.errors;
    const std::string into = MadeIn(scratch);
    EXPECT_EQ(NamesIn(into), (std::vector<std::string>{"USERS", "USERS.INF"}));
    EXPECT_EQ(ReadFile(into + "/USERS"), users_);
    EXPECT_EQ(ReadFile(into + "/USERS.INF"), users_inf_);
    EXPECT_EQ(StatOf(into + "/USERS").st_uid, AttackerUid()) << "extracted as the board's user";
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), users_) << "the live file is left alone";
  }
}

// The night after the backup the live file has changed: the block's cmp
// reports it, stops the block, and the extracted file is still yesterday's.
TEST_P(RestoreTest, DocumentedCompareStopsWhenTheLiveFileChanged) {
  const std::string today = "a user signed on since\r\n" + users_;
  WriteFile(board_ + "/MAIN/USERS", today);
  for (const Document& document : RestoreBlocks(GetParam())) {
    SCOPED_TRACE(document.name);
    ASSERT_EQ(document.blocks.size(), 1u);
    const std::string scratch = root_ / (std::string("changed-") + document.name);
    const ProgramResult restored = Carry(document.blocks[0], scratch);
    EXPECT_EQ(restored.exit_status, 1) << restored.output << restored.errors;
    EXPECT_NE(restored.output.find("differ"), std::string::npos) << restored.output;
    EXPECT_EQ(ReadFile(MadeIn(scratch) + "/USERS"), users_);
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), today) << "nothing is copied back";
  }
}

// Another user's archive renamed over the day's: the block stops before it
// extracts anything.
TEST_P(RestoreTest, DocumentedBlocksRefuseAnArchiveThatIsNotTheBoardUsers) {
  ASSERT_EQ(chown(archive_.c_str(), AttackerUid() + 1, AttackerGid()), 0);
  for (const Document& document : RestoreBlocks(GetParam())) {
    SCOPED_TRACE(document.name);
    ASSERT_EQ(document.blocks.size(), 1u);
    const std::string scratch = root_ / (std::string("planted-") + document.name);
    const ProgramResult refused = Carry(document.blocks[0], scratch);
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE(refused.errors.find("is not " + user_ + "'s: stop"), std::string::npos)
        << refused.errors;
    EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{}) << "nothing extracted";
  }
}

// Root copies the files back as the documents say, over a user file that
// root's own cp left root:root 0644 and in place of a .inf that is gone:
// what is there afterwards is the board user's, 0600, with the bytes and
// time that were backed up.
TEST_P(RestoreTest, DocumentedCopyBackLeavesTheBoardUsersFiles) {
  for (const Document& document : RestoreBlocks(GetParam())) {
    SCOPED_TRACE(document.name);
    const std::string scratch = root_ / (std::string("back-") + document.name);
    ASSERT_EQ(Carry(document.blocks.at(0), scratch).exit_status, 0);
    ASSERT_EQ(unlink((board_ + "/MAIN/USERS").c_str()), 0);
    WriteFile(board_ + "/MAIN/USERS", "broken");
    ASSERT_EQ(chmod((board_ + "/MAIN/USERS").c_str(), 0644), 0);
    ASSERT_EQ(unlink((board_ + "/MAIN/USERS.inf").c_str()), 0);

    const ProgramResult copied = Carry(document.copy_back, scratch, MadeIn(scratch));
    ASSERT_EQ(copied.exit_status, 0) << document.copy_back << copied.errors;
    ExpectTheBoardUsers(board_ + "/MAIN/USERS", 0600);
    ExpectTheBoardUsers(board_ + "/MAIN/USERS.inf", 0600);
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), users_);
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS.inf"), users_inf_);
    EXPECT_LE(std::abs(StatOf(board_ + "/MAIN/USERS").st_mtime - users_time_), 2);
  }
}

// The command the section leads with, as root on the user's board: the
// damaged file keeps its owner, the gone one comes back as the board
// user's, under the DOS capitals; both as narrow as the narrowest file.
TEST_P(RestoreTest, DocumentedRestoreCommandLeavesTheBoardUsersFiles) {
  const std::string block = BlockWith(FencedBlocks(Readme()), "vaultix-archive restore");
  ASSERT_EQ(chmod((board_ + "/MAIN/USERS").c_str(), 0660), 0);
  ASSERT_EQ(chmod((board_ + "/MAIN/CNAMES").c_str(), 0600), 0);
  WriteFile(board_ + "/MAIN/USERS", "broken");
  ASSERT_EQ(unlink((board_ + "/MAIN/USERS.inf").c_str()), 0);

  const ProgramResult restored = Carry(block, root_ / "command");
  ASSERT_EQ(restored.exit_status, 0) << block << restored.output << restored.errors;
  EXPECT_NE(restored.output.find("would be restored (gone"), std::string::npos) << restored.output;
  ExpectTheBoardUsers(board_ + "/MAIN/USERS", 0600);      // narrowed from 0660 to CNAMES's
  ExpectTheBoardUsers(board_ + "/MAIN/USERS.INF", 0600);  // the narrowest, CNAMES's
  EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), users_);
  EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS.INF"), users_inf_);
}

INSTANTIATE_TEST_SUITE_P(Formats, RestoreTest,
                         ::testing::Values(Format{"ZIP", "#### ZIP", ".SS ZIP"},
                                           Format{"ARJ", "#### ARJ", ".SS ARJ"},
                                           Format{"PAK", "#### PAK", ".SS PAK"}),
                         [](const auto& case_info) {
                           return std::string(case_info.param.archiver);
                         });

}  // namespace
