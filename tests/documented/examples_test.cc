// The configuration file and the nightly run as the README, the man page
// and the shipped cron line show them, carried out as written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/archives/dated_board.h"
#include "tests/documented/doc_blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kConfigHeading[] = "## The configuration file";

// A sample board at ROOT/PCB, as a DOS machine's C:\PCB copied to ROOT.
class DocumentedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult made = RunProgram(
        {.program = "/bin/sh", .args = {VAULTIX_SOURCE_DIR "/examples/make-board.sh", board_}});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
  }

  ProgramResult Shell(const std::string& script, const std::vector<std::string>& env = {}) const {
    return RunProgram(
        {.program = "/bin/sh", .args = {"-e", "-c", script}, .directory = board_, .env = env});
  }

  ProgramResult Backup() const {
    return RunProgram({.program = ProgramPath("vaultix"),
                       .directory = board_,
                       .env = {"DOSDRIVES=C=" + root_.path()}});
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
};

// The README's listing of the DOS board's vaultix.cfg, with its line ends
// as the file must have them.
std::string ListedConfig() {
  const std::string dos = MarkdownSection(SourceFile("README.md"), "### DOS paths and DOSDRIVES");
  return ReplaceAll(BlockWith(FencedBlocks(dos), "C:\\PCB\\BACKUP\n"), "\n", "\r\n");
}

TEST_F(DocumentedBoard, PrintfCommandsWriteTheListedFileAndItBacksUpTheBoard) {
  const std::string readme = MarkdownSection(SourceFile("README.md"), kConfigHeading);
  const std::string page = ManSection(SourceFile("app/vaultix.1"), "CONFIGURATION");
  const struct {
    const char* document;
    std::string block;
  } writers[] = {{"README.md", BlockWith(FencedBlocks(readme), "printf")},
                 {"vaultix.1", BlockWith(ManExamples(page), "printf")}};
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.document);
    const ProgramResult written = Shell(writer.block);
    ASSERT_EQ(written.exit_status, 0) << writer.block << written.errors;
    EXPECT_EQ(ReadFile(board_ + "/vaultix.cfg"), ListedConfig());
  }
  const ProgramResult run = Backup();
  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_TRUE(root_.Exists("PCB/BACKUP/" + TodaysDateStamp() + ".ZIP"));
  EXPECT_EQ(root_.Read("PCB/MAIN/EVENTS.LOG").size(), 249u);
}

// A file with LF line ends is one long entry; the documented sed mends it.
TEST_F(DocumentedBoard, SedCommandTurnsAnLfFileIntoOneThatReads) {
  WriteFile(board_ + "/vaultix.cfg", ReplaceAll(ListedConfig(), "\r\n", "\n"));
  EXPECT_EQ(Backup().exit_status, 62) << "Input past end of file";
  const std::string readme = MarkdownSection(SourceFile("README.md"), kConfigHeading);
  const std::string page = ManSection(SourceFile("app/vaultix.1"), "CONFIGURATION");
  for (const std::string& block :
       {BlockWith(FencedBlocks(readme), "sed"), BlockWith(ManExamples(page), "sed")}) {
    WriteFile(board_ + "/vaultix.cfg", ReplaceAll(ListedConfig(), "\r\n", "\n"));
    ASSERT_EQ(Shell(block).exit_status, 0) << block;
    EXPECT_EQ(ReadFile(board_ + "/vaultix.cfg"), ListedConfig()) << block;
  }
  EXPECT_EQ(Backup().exit_status, 0);
}

// The shipped cron line, run as cron runs it: sh -c with cron's PATH plus
// the directory vaultix is installed in.
class CronLine : public DocumentedBoard {
 protected:
  void SetUp() override {
    DocumentedBoard::SetUp();
    WriteFile(board_ + "/vaultix.cfg", ListedConfig());
  }

  // The backup's line (0), or the line of the archives' verify and prune (1).
  static std::string Command(int which = 0) {
    std::istringstream cron(SourceFile("examples/vaultix.cron"));
    std::string entry;
    int seen = 0;
    for (std::string line; std::getline(cron, line);)
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && seen++ == which)
        entry = line;
    // Minute, hour, day, month, weekday, user: the command is the rest.
    std::istringstream fields(entry);
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    std::string command;
    std::getline(fields >> std::ws, command);
    return command;
  }

  ProgramResult RunAsCron(int which = 0) const {
    std::string command = ReplaceAll(Command(which), "/srv/pcb/PCB", board_);
    command = ReplaceAll(command, "C=/srv/pcb", "C=" + root_.path());
    const std::string bin = ProgramPath("vaultix").substr(0, ProgramPath("vaultix").rfind('/'));
    return RunProgram({.program = "/bin/sh",
                       .args = {"-c", command},
                       .directory = "/",
                       .env = {"PATH=" + bin + ":/usr/bin:/bin", "DOSDRIVES"}});
  }
};

TEST_F(CronLine, AGoodNightPrintsNothingForCronToMail) {
  EXPECT_NE(SourceFile("README.md").find(Command()), std::string::npos)
      << "the README shows the shipped line";
  const ProgramResult night = RunAsCron();
  EXPECT_EQ(night.exit_status, 0);
  EXPECT_EQ(night.output, "");
  EXPECT_EQ(night.errors, "");
  EXPECT_NE(root_.Read("PCB/run.log").find("All user files successfully backed up"),
            std::string::npos);
  EXPECT_TRUE(root_.Exists("PCB/BACKUP/" + TodaysDateStamp() + ".ZIP"));
}

TEST_F(CronLine, AGoodNightsVerifyAndPruneMailNothing) {
  EXPECT_NE(SourceFile("README.md").find(Command(1)), std::string::npos)
      << "the README shows the shipped line";
  ASSERT_EQ(RunAsCron().exit_status, 0);
  const std::string today = root_ / ("PCB/BACKUP/" + TodaysDateStamp() + ".ZIP");
  // Eight old nights and today's: the last seven stay whatever their age.
  for (int day = 1; day <= 8; ++day) {
    const std::string night = root_ / ("PCB/BACKUP/01-0" + std::to_string(day) + "-80.ZIP");
    WriteFile(night, ReadFile(today));
    DateAsNamed(night);
  }
  const ProgramResult archives = RunAsCron(1);
  EXPECT_EQ(archives.exit_status, 0) << archives.errors;
  EXPECT_EQ(archives.output + archives.errors, "");
  const std::string removed = root_.Read("PCB/prune.log");
  EXPECT_EQ(std::count(removed.begin(), removed.end(), '\n'), 2) << removed;
  EXPECT_NE(removed.find("removed 01-01-80.ZIP ("), std::string::npos) << removed;
  EXPECT_NE(removed.find("removed 01-02-80.ZIP ("), std::string::npos) << removed;
  EXPECT_TRUE(root_.Exists("PCB/BACKUP/" + TodaysDateStamp() + ".ZIP"));
}

TEST_F(CronLine, AFailedNightPrintsWhatCronMails) {
  ASSERT_EQ(unlink((board_ + "/MAIN/CNAMES.add").c_str()), 0);
  const ProgramResult night = RunAsCron();
  EXPECT_NE(night.output.find("vaultix failed with exit status 1"), std::string::npos)
      << night.output;
  EXPECT_NE(root_.Read("PCB/run.log").find("Backup INCOMPLETE"), std::string::npos);
}

}  // namespace
