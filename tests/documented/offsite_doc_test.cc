// The README's off-site commands carried out as they are written, against
// rclone's SFTP server on 127.0.0.1, on the example board after a real run:
// the keys made, the archive sent, lost, fetched back and read by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/documented/doc_blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kDocumentedBoard[] = "/srv/pcb/PCB";
constexpr char kDocumentedDay[] = "12-22-26";

class OffsiteDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("served");
    root_.MakeDir("server");
    root_.MakeDir("home");
    const ProgramResult made = RunProgram(
        {.program = "/bin/sh", .args = {VAULTIX_SOURCE_DIR "/examples/make-board.sh", board_}});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    const ProgramResult run = RunProgram({.program = ProgramPath("vaultix"), .directory = board_});
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    const std::vector<std::string> archives = NamesIn(board_ + "/BACKUP");
    ASSERT_EQ(archives.size(), 1u);
    archive_ = archives[0];
    day_ = archive_.substr(0, archive_.find('.'));
    server_ = std::make_unique<SftpServer>(root_ / "served", root_ / "server");
  }

  ProgramResult Carry(const std::string& block, const std::string& directory) const {
    std::string script = ReplaceAll(block, kDocumentedBoard, board_);
    script = ReplaceAll(script, kDocumentedDay, day_);
    std::vector<std::string> env = server_->Environment();
    env.push_back("HOME=" + root_ / "home");
    env.push_back("PATH=" + DirectoryOfPrograms() + ":/usr/bin:/bin");
    return RunProgram(
        {.program = "/bin/sh", .args = {"-e", "-c", script}, .directory = directory, .env = env});
  }

  static std::string DirectoryOfPrograms() {
    const std::string path = ProgramPath("vaultix-archive");
    return path.substr(0, path.rfind('/'));
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
  std::string archive_, day_;
  std::unique_ptr<SftpServer> server_;
};

TEST_F(OffsiteDocTest, TheSectionsCommandsSendTheArchiveAndGetItBack) {
  const std::vector<std::string> blocks =
      FencedBlocks(MarkdownSection(SourceFile("README.md"), "## Off the machine"));
  const std::string archive_bytes = ReadFile(board_ + "/BACKUP/" + archive_);

  const ProgramResult keys = Carry(BlockWith(blocks, "age-keygen"), board_);
  ASSERT_EQ(keys.exit_status, 0) << keys.errors;
  const ProgramResult sent = Carry(BlockWith(blocks, "vaultix-archive offsite"), board_);
  ASSERT_EQ(sent.exit_status, 0) << sent.output << sent.errors;
  EXPECT_NE(sent.output.find("sent " + archive_), std::string::npos) << sent.output;
  EXPECT_EQ(NamesIn(root_ / "served/board"), std::vector<std::string>{archive_ + ".age"});

  // The board's disk is lost; the copy comes back from the remote.
  ASSERT_EQ(unlink((board_ + "/BACKUP/" + archive_).c_str()), 0);
  const ProgramResult fetched = Carry(BlockWith(blocks, "--into-backup"), board_);
  ASSERT_EQ(fetched.exit_status, 0) << fetched.output << fetched.errors;
  EXPECT_EQ(ReadFile(board_ + "/BACKUP/" + archive_), archive_bytes);
  EXPECT_NE(fetched.output.find("Whole and complete"), std::string::npos) << fetched.output;
  const std::string members = board_ + "/" + day_ + ".offsite";
  EXPECT_EQ(ReadFile(members + "/USERS"), ReadFile(board_ + "/MAIN/USERS"));

  const std::string by_hand = root_.MakeDir("by-hand");
  const ProgramResult read = Carry(BlockWith(blocks, "rclone cat"), by_hand);
  ASSERT_EQ(read.exit_status, 0) << read.output << read.errors;
  EXPECT_EQ(ReadFile(by_hand + "/" + archive_), archive_bytes);
  EXPECT_NE(read.output.find("No errors detected"), std::string::npos) << read.output;
}

}  // namespace
