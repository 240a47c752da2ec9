// The restore commands of the README and the man page, carried out as they
// are written on the archives a real run made: they must give back the bytes
// that were backed up, and their cmp must tell when the live file changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/documented/doc_blocks.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The documents' example board and day.
constexpr char kDocumentedBoard[] = "/srv/pcb/PCB";
constexpr char kDocumentedDay[] = "12-22-26";

struct Format {
  const char* archiver;
  const char* markdown_heading;
  const char* man_heading;
};

struct Document {
  const char* name;
  std::vector<std::string> blocks;
};

// The restore blocks of both documents, each under the heading of its format.
std::vector<Document> RestoreBlocks(const Format& format) {
  const std::string readme = MarkdownSection(SourceFile("README.md"), "## Restoring");
  const std::string page = ManSection(SourceFile("app/vaultix.1"), "RESTORING");
  const std::string man_subsection = page.substr(page.find(format.man_heading));
  return {
      {"README.md", FencedBlocks(MarkdownSection(readme, format.markdown_heading))},
      {"vaultix.1", {ManExamples(man_subsection).at(0)}},
  };
}

// Names the case in test listings.
void PrintTo(const Format& format, std::ostream* out) {
  *out << format.archiver;
}

class RestoreTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    const ProgramResult made = RunProgram({.program = "/bin/sh",
                                           .args = {VAULTIX_SOURCE_DIR "/examples/make-board.sh",
                                                    board_, "40", "12", GetParam().archiver}});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    const ProgramResult run = RunProgram({.program = ProgramPath("vaultix"), .directory = board_});
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    const std::vector<std::string> archives = NamesIn(board_ + "/BACKUP");
    ASSERT_EQ(archives.size(), 1u);
    day_ = archives[0].substr(0, archives[0].find('.'));
  }

  // Runs a documented block with the board and day of this test in place of
  // the documents'; the block's mktemp makes its directory under `scratch`.
  ProgramResult Carry(const std::string& block, const std::string& scratch) const {
    std::string script = ReplaceAll(block, kDocumentedBoard, board_);
    script = ReplaceAll(script, kDocumentedDay, day_);
    mkdir(scratch.c_str(), 0700);
    return RunProgram({.program = "/bin/sh",
                       .args = {"-e", "-c", script},
                       .directory = root_.path(),
                       .env = {"TMPDIR=" + scratch}});
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
  std::string day_;
};

TEST_P(RestoreTest, DocumentedCommandsGiveBackTheBackedUpBytes) {
  const std::string users = ReadFile(board_ + "/MAIN/USERS");
  const std::string users_inf = ReadFile(board_ + "/MAIN/USERS.inf");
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
    const std::vector<std::string> made = NamesIn(scratch);
    ASSERT_EQ(made.size(), 1u) << "the block works in one fresh directory";
    const std::string into = scratch + "/" + made[0];
    EXPECT_EQ(NamesIn(into), (std::vector<std::string>{"USERS", "USERS.INF"}));
    EXPECT_EQ(ReadFile(into + "/USERS"), users);
    EXPECT_EQ(ReadFile(into + "/USERS.INF"), users_inf);
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), users) << "the live file is left alone";
  }
}

// The night after the backup the live file has changed: the block's cmp
// reports it, stops the block, and the extracted file is still yesterday's.
TEST_P(RestoreTest, DocumentedCompareStopsWhenTheLiveFileChanged) {
  const std::string users = ReadFile(board_ + "/MAIN/USERS");
  const std::string today = "a user signed on since\r\n" + users;
  WriteFile(board_ + "/MAIN/USERS", today);
  for (const Document& document : RestoreBlocks(GetParam())) {
    SCOPED_TRACE(document.name);
    ASSERT_EQ(document.blocks.size(), 1u);
    const std::string scratch = root_ / (std::string("changed-") + document.name);
    const ProgramResult restored = Carry(document.blocks[0], scratch);
    EXPECT_EQ(restored.exit_status, 1) << restored.output << restored.errors;
    EXPECT_NE(restored.output.find("differ"), std::string::npos) << restored.output;
    const std::vector<std::string> made = NamesIn(scratch);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(ReadFile(scratch + "/" + made[0] + "/USERS"), users);
    EXPECT_EQ(ReadFile(board_ + "/MAIN/USERS"), today) << "nothing is copied back";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RestoreTest,
                         ::testing::Values(Format{"ZIP", "### ZIP", ".SS ZIP"},
                                           Format{"ARJ", "### ARJ", ".SS ARJ"},
                                           Format{"PAK", "### PAK", ".SS PAK"}),
                         [](const auto& case_info) {
                           return std::string(case_info.param.archiver);
                         });

}  // namespace
