// The README's off-site commands carried out as they are written, against
// rclone's SFTP server on 127.0.0.1, on the example board after a real run:
// the keys made, the archive sent, lost, fetched back and read by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/documented/doc_blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

// Carry and the cron test search for these two strings literally, so they must match the
// documents' spelling exactly; a command spelled otherwise would keep pointing at /srv/pcb/PCB.
constexpr char kDocumentedBoard[] = "/srv/pcb/PCB";
constexpr char kDocumentedDay[] = "12-22-26";

// Each test gets its own board, one real archive and a running server. What the commands send to
// the remote turns up under root_/served, where the tests look for it, while root_/home serves as
// the commands' HOME.
class OffsiteDocTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs with server_ still null.
  // Exactly one archive is demanded because archive_ and day_ are both taken from it.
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
    // Everything before the first dot is the day: 12-22-26.ZIP gives 12-22-26.
    day_ = archive_.substr(0, archive_.find('.'));
    server_ = std::make_unique<SftpServer>(root_ / "served", root_ / "server");
  }

  // Runs a documented block with this test's board and day put in. With -e the shell stops at the
  // first failing command, so a zero exit status is not just that of the last one. Needs server_,
  // whose environment is passed on.
  ProgramResult Carry(const std::string& block, const std::string& directory) const {
    std::string script = ReplaceAll(block, kDocumentedBoard, board_);
    script = ReplaceAll(script, kDocumentedDay, day_);
    std::vector<std::string> env = server_->Environment();
    env.push_back("HOME=" + root_ / "home");
    // The directory of the built programs comes first, so an installed vaultix-archive in /usr/bin
    // is not picked up instead.
    env.push_back("PATH=" + DirectoryOfPrograms() + ":/usr/bin:/bin");
    return RunProgram(
        {.program = "/bin/sh", .args = {"-e", "-c", script}, .directory = directory, .env = env});
  }

  static std::string DirectoryOfPrograms() {
    const std::string path = ProgramPath("vaultix-archive");
    return path.substr(0, path.rfind('/'));
  }

  // Declared first because board_ is initialised from it, and so destroyed last: server_ goes
  // before the directories it was given.
  TempDir root_;
  const std::string board_ = root_ / "PCB";
  std::string archive_, day_;
  std::unique_ptr<SftpServer> server_;
};

TEST_F(OffsiteDocTest, TheSectionsCommandsSendTheArchiveAndGetItBack) {
  const std::vector<std::string> blocks =
      FencedBlocks(MarkdownSection(SourceFile("README.md"), "## Off the machine"));
  // Read now, since the file is unlinked below and both recovered copies are compared with these
  // bytes.
  const std::string archive_bytes = ReadFile(board_ + "/BACKUP/" + archive_);

  // The blocks build on each other's files in the board directory, so they run in the README's
  // order: keys, then sending, then checking.
  const ProgramResult keys = Carry(BlockWith(blocks, "age-keygen"), board_);
  ASSERT_EQ(keys.exit_status, 0) << keys.errors;
  const ProgramResult signing = Carry(BlockWith(blocks, "ssh-keygen -q"), board_);
  ASSERT_EQ(signing.exit_status, 0) << signing.errors;
  // Its public half goes to the sysop's machine.
  WriteFile(root_ / "home/vaultix-offsite-signing.pub", ReadFile(board_ + "/offsite-signing.pub"));
  const ProgramResult sent = Carry(BlockWith(blocks, "--signing-key"), board_);
  ASSERT_EQ(sent.exit_status, 0) << sent.output << sent.errors;
  EXPECT_NE(sent.output.find("sent " + archive_), std::string::npos) << sent.output;
  // The whole listing is compared, so an unencrypted archive or a leftover beside these two would
  // fail.
  EXPECT_EQ(NamesIn(root_ / "served/board"),
            (std::vector<std::string>{archive_ + ".age", archive_ + ".age.sig"}));
  const ProgramResult checked = Carry(BlockWith(blocks, "--check"), board_);
  ASSERT_EQ(checked.exit_status, 0) << checked.output << checked.errors;
  EXPECT_NE(checked.output.find("good: " + archive_ + ".age"), std::string::npos) << checked.output;

  // The board's disk is lost; the copy comes back from the remote.
  ASSERT_EQ(unlink((board_ + "/BACKUP/" + archive_).c_str()), 0);
  const ProgramResult fetched = Carry(BlockWith(blocks, "--into-backup"), board_);
  ASSERT_EQ(fetched.exit_status, 0) << fetched.output << fetched.errors;
  EXPECT_EQ(ReadFile(board_ + "/BACKUP/" + archive_), archive_bytes);
  EXPECT_NE(fetched.output.find("Whole and complete"), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("USERS: the same as in the archive"), std::string::npos)
      << fetched.output;
  // Fetching also leaves the unpacked members beside the board's files, in a directory such as
  // 12-22-26.offsite. USERS has not changed since the backup, so the live file serves as the
  // reference.
  const std::string members = board_ + "/" + day_ + ".offsite";
  EXPECT_EQ(ReadFile(members + "/USERS"), ReadFile(board_ + "/MAIN/USERS"));

  // A fresh directory, so the archive found there afterwards was made by this block and is not the
  // copy just restored to BACKUP.
  const std::string by_hand = root_.MakeDir("by-hand");
  const ProgramResult read = Carry(BlockWith(blocks, "rclone cat"), by_hand);
  ASSERT_EQ(read.exit_status, 0) << read.output << read.errors;
  EXPECT_EQ(ReadFile(by_hand + "/" + archive_), archive_bytes);
  EXPECT_NE(read.output.find("No errors detected"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("Good \"vaultix-offsite\" signature"), std::string::npos)
      << read.output;
}

// The shipped cron line of the off-site step, run as cron runs it: it does
// nothing and mails nothing until offsite.env names a remote, then sends.
TEST_F(OffsiteDocTest, TheCronStepIsOffUntilARemoteIsNamedThenSends) {
  std::istringstream cron(SourceFile("examples/vaultix.cron"));
  std::string command;
  for (std::string line; std::getline(cron, line);) {
    // The sending line, not the monthly check's.
    if (line.find("--signing-key") == std::string::npos || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    // Skips the five time fields and the user name of a system crontab line; the rest, inner
    // spacing included, is the command. An empty line never gets here, as the find above rejects
    // it before line[0] is read.
    for (int i = 0; i < 6; ++i) fields >> field;
    std::getline(fields >> std::ws, command);
  }
  ASSERT_FALSE(command.empty()) << "a cron line runs offsite";
  command = ReplaceAll(command, kDocumentedBoard, board_);
  // C= names the board's parent, which the replacement above does not match; root_ stands in for
  // it because board_ is its PCB directory.
  command = ReplaceAll(command, "C=/srv/pcb", "C=" + root_.path());
  std::string recipients, verify_key;
  // Both keys are in place before the first run, so the unnamed remote is the only difference
  // between the two runs.
  MakeAgeKey(root_ / "home", "sysop", recipients);
  WriteFile(board_ + "/offsite.pub", ReadFile(recipients));
  MakeSigningKey(board_, "offsite-signing", verify_key);
  WriteFile(board_ + "/offsite.env", SourceFile("examples/offsite.env"));

  // Started from / so that the command has to find the board by itself, not through its working
  // directory.
  const ProgramResult off = Carry(command, "/");
  EXPECT_EQ(off.output + off.errors, "") << "nothing for cron to mail";
  EXPECT_FALSE(root_.Exists("served/board"));

  const std::string env = SourceFile("examples/offsite.env");
  // The newline in the pattern limits the match to an empty assignment. The path after offsite: is
  // relative to the served directory, hence served/board below.
  WriteFile(board_ + "/offsite.env",
            ReplaceAll(env, "VAULTIX_OFFSITE=\n", "VAULTIX_OFFSITE=offsite:board\n"));
  const ProgramResult on = Carry(command, "/");
  EXPECT_EQ(on.exit_status, 0) << on.errors;
  EXPECT_EQ(on.output + on.errors, "");
  EXPECT_EQ(NamesIn(root_ / "served/board"),
            (std::vector<std::string>{archive_ + ".age", archive_ + ".age.sig"}));
  // With nothing printed for cron, the report of the sending has to be in the log.
  EXPECT_NE(ReadFile(board_ + "/offsite.log").find("sent " + archive_), std::string::npos);
}

// The systemd step: started by the verify's unit on success, skipped while
// no remote is named, sending to the one remote offsite.env names.
TEST_F(OffsiteDocTest, TheSystemdStepFollowsTheVerifyAndReadsTheNamedRemote) {
  EXPECT_NE(
      SourceFile("examples/vaultix-archive.service").find("OnSuccess=vaultix-offsite.service"),
      std::string::npos);
  const std::string unit = SourceFile("examples/vaultix-offsite.service");
  // Only the unit's text is checked; systemd is not started. The closing newline in each string
  // means that an option added at the end of a line fails the test. The minus sign lets the unit
  // start without offsite.env, and test -n then fails on the empty variable, which makes systemd
  // skip the unit without marking it failed.
  for (const char* line :
       {"EnvironmentFile=-/srv/pcb/PCB/offsite.env\n",
        "ExecCondition=/usr/bin/test -n \"${VAULTIX_OFFSITE}\"\n",
        "ExecStart=/usr/bin/vaultix-archive offsite --to ${VAULTIX_OFFSITE} --recipients "
        "/srv/pcb/PCB/offsite.pub --signing-key /srv/pcb/PCB/offsite-signing\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // The newlines on both sides require an assignment that is not commented out and has no value.
  EXPECT_NE(SourceFile("examples/offsite.env").find("\nVAULTIX_OFFSITE=\n"), std::string::npos)
      << "off until the sysop names a remote";
}

}  // namespace
