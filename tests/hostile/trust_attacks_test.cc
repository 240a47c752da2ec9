// Who a run trusts: root on another user's board works as that user; a
// configuration that someone else could have written is refused before any
// line runs, by the backup run and by vaultix-archive alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The iterator leaves out top itself, so top is changed first on its own. lchown changes a link
// rather than what it points to. A failed ASSERT returns from this helper only; the calling test
// carries on with the failure recorded.
void GiveTreeTo(const std::string& top, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(top.c_str(), uid, gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// Reports a link's own owner, not its target's. If lstat fails, the zeroed struct gives uid 0, but
// the EXPECT has already failed the test.
uid_t OwnerOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_uid;
}

// An interpreter that records who carries each line out, then carries it out.
std::string WhoamiInterpreter(const Board& board) {
  // The id line is appended before exec, because exec replaces the shell and nothing after it
  // would run. It also makes vaultix-cmd's exit status the script's own, and "$@" hands over the
  // arguments unsplit.
  const std::string path =
      board.dir.Write("who.sh", "#!/bin/sh\nid >> '" + board.Log() + "'\nexec '" +
                                    ProgramPath("vaultix-cmd") + "' \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

// Gives a whole board to the other user, runs it as root once for each archive format, and judges
// by two traces: the id line logged for each line carried out, and the owner of the files the run
// leaves behind.
TEST(BoardOwnerTest, RootOnAnotherUsersBoardWorksAsThatUser) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  for (const ArchiveFormat& format : kArchiveFormats) {
    SCOPED_TRACE(format.archiver);
    Board board(format.archiver);
    WriteGeneration(board, 1);
    const std::string comspec = WhoamiInterpreter(board);
    // The hand-over comes after the sources and who.sh are written, so that they change owner with
    // the board; a file written later by the test would still be root's.
    GiveTreeTo(board.dir.path(), AttackerUid(), AttackerGid());
    const ProgramResult result = RunProgram(board.Run({}, comspec));
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::vector<std::string> lines = board.Lines();
    // The count is asserted before the loop, since an empty log would pass the loop without one
    // check.
    ASSERT_EQ(lines.size(), 30u);
    // The bracket closes the number: for uid 1000 the text is "uid=1000(", which "uid=10001(" does
    // not match. id prints the bracket only for a number that has a name, so the account needs
    // one.
    const std::string who = "uid=" + std::to_string(AttackerUid()) + "(";
    const std::string group = "gid=" + std::to_string(AttackerGid()) + "(";
    for (const std::string& line : lines) {
      // rfind with position 0 can match only at the start of the line, which makes it a prefix
      // test.
      EXPECT_EQ(line.rfind(who, 0), 0u) << line;
      EXPECT_NE(line.find(group), std::string::npos) << line;
      // id also lists supplementary groups, so this catches a run that changed its uid and gid but
      // kept root's group among the others.
      EXPECT_EQ(line.find("(root)"), std::string::npos) << line;
    }
    const std::string archive = DaysArchive(board, format);
    EXPECT_EQ(OwnerOf(archive), AttackerUid());
    EXPECT_EQ(OwnerOf(board.dir / "EVENTLOG.TXT"), AttackerUid());
    // WriteGeneration put generation 1 in place, so each of the ten numbers read back from the
    // archive has to be 1.
    std::array<int, 10> all_first;
    all_first.fill(1);
    EXPECT_EQ(ArchivedGenerations(format, archive), all_first);

    // vaultix-archive works on it as that user too: what it makes is theirs.
    const ProgramResult extract = RunProgram({.program = ProgramPath("vaultix-archive"),
                                              .args = {"extract", TodaysDateStamp()},
                                              .directory = board.dir.path(),
                                              .env = {"DOSDRIVES=C=" + board.dir.path()}});
    EXPECT_EQ(extract.exit_status, 0) << extract.errors;
    EXPECT_EQ(OwnerOf(board.dir / TodaysDateStamp()), AttackerUid());
    EXPECT_EQ(OwnerOf(board.dir / (TodaysDateStamp() + "/USERS")), AttackerUid());
  }
}

// A root run on a root-owned board stays root.
TEST(BoardOwnerTest, ARootBoardRunsAsRoot) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  Board board("NONE");
  const ProgramResult result = RunProgram(board.Run({}, WhoamiInterpreter(board)));
  EXPECT_EQ(result.exit_status, 0) << result.errors;
  // With NONE the run carries out 10 lines, against the 30 expected for each archive format in the
  // test before.
  ASSERT_EQ(board.Lines().size(), 10u);
  for (const std::string& line : board.Lines()) EXPECT_EQ(line.rfind("uid=0(", 0), 0u) << line;
}

// Whoever could replace vaultix.cfg would choose where a root run writes and
// what it deletes: such a configuration stops the run before any line, in
// vaultix and in vaultix-archive.
TEST(ConfigurationWriterTest, AConfigurationOthersCouldWriteIsRefused) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  const uid_t attacker = AttackerUid();
  const gid_t group = AttackerGid();
  // Each case spoils one thing in an otherwise root-owned tree, and reason is the text the refusal
  // must contain. An ASSERT that fails inside make leaves just the lambda, so the program is still
  // run afterwards.
  const struct {
    const char* what;
    std::function<void(const std::string& board, const std::string& above)> make;
    const char* reason;
  } cases[] = {
      {"vaultix.cfg belongs to another user",
       [&](const std::string& board, const std::string&) {
         ASSERT_EQ(chown((board + "/vaultix.cfg").c_str(), attacker, group), 0);
       },
       "vaultix.cfg belongs to uid "},
      {"vaultix.cfg can be written by everyone",
       [](const std::string& board, const std::string&) {
         ASSERT_EQ(chmod((board + "/vaultix.cfg").c_str(), 0666), 0);
       },
       "vaultix.cfg can be written by others (mode 0666)"},
      {"vaultix.cfg can be written by another group",
       [&](const std::string& board, const std::string&) {
         // Root stays the owner, so the refusal has to come from the group's write bit in 0664.
         ASSERT_EQ(chown((board + "/vaultix.cfg").c_str(), 0, group), 0);
         ASSERT_EQ(chmod((board + "/vaultix.cfg").c_str(), 0664), 0);
       },
       "can be written by others (mode 0664)"},
      {"the board's directory can be written by everyone",
       [](const std::string& board, const std::string&) {
         // Without the sticky bit, write permission on the directory is enough to rename
         // vaultix.cfg away and put another in its place, whatever the file's own mode.
         ASSERT_EQ(chmod(board.c_str(), 0777), 0);
       },
       "can be written by others (mode 0777)"},
      {"a directory above belongs to another user",
       [&](const std::string&, const std::string& above) {
         // The owner of the parent could swap the whole board directory, so the check has to climb
         // beyond the board itself.
         ASSERT_EQ(chown(above.c_str(), attacker, group), 0);
       },
       "belongs to uid "},
      {"vaultix.cfg is another user's link to a file of root's",
       [&](const std::string& board, const std::string& above) {
         const std::string cfg = board + "/vaultix.cfg";
         ASSERT_EQ(rename(cfg.c_str(), (above + "/elsewhere.cfg").c_str()), 0);
         ASSERT_EQ(symlink((above + "/elsewhere.cfg").c_str(), cfg.c_str()), 0);
         // lchown gives away the link alone. chown would follow it and give away elsewhere.cfg,
         // and the case would then be about the file's owner instead of the link's.
         ASSERT_EQ(lchown(cfg.c_str(), attacker, group), 0);
       },
       "the link "},
  };
  for (const auto& c : cases) {
    // Both programs get a fresh tree, because make alters it for good.
    for (const bool archive_tool : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (archive_tool ? ", vaultix-archive" : ", vaultix"));
      TempDir top;
      const std::string above = top.MakeDir("above");
      ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
      const std::string board = top.MakeDir("above/board");
      const std::string log = board + "/LOG";
      // The interpreter lies outside above, where no case touches it, and creates LOG when it is
      // called; that LOG is missing afterwards shows that no line was started.
      const std::string comspec = WriteRecordingInterpreter(top.path(), log);
      top.MakeDir("above/board/BACKUP");
      top.Write(
          "above/board/vaultix.cfg",
          ConfigText({"BACKUP", "USERS", "USERS", "ZIP", "CNAMES", "CNAMES", "EVENTLOG.TXT",
                      "DLPATH.LST", "DLPATH.LST", "MAIN.PTH", "MAIN.PTH", "DIR.LST", "DIR.LST"}));
      // Runs once the tree is complete, since the cases change or move what was written above.
      c.make(board, above);
      ProgramRun run{.program = ProgramPath(archive_tool ? "vaultix-archive" : "vaultix"),
                     .args = {},
                     .directory = board,
                     .env = {"COMSPEC=" + comspec}};
      if (archive_tool) run.args = {"list"};
      const ProgramResult result = RunProgram(run);
      // 70 sets the refusal apart from the 1 that a run gives when single items fail.
      EXPECT_EQ(result.exit_status, 70) << result.output << result.errors;
      EXPECT_NE(result.errors.find("is not the operator's: "), std::string::npos) << result.errors;
      EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
      EXPECT_FALSE(fs::exists(log)) << "a line ran";
    }
  }
}

// A sticky directory on the way, as /tmp, counts when what is in it is the
// operator's; so does a board its own user owns from the top.
TEST(ConfigurationWriterTest, AStickyDirectoryOnTheWayIsTheOperators) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  TempDir top;
  // In a sticky directory an entry can be renamed or removed only by its owner, the directory's
  // owner or root. Others may add files beside the board but not replace it, unlike the plain 0777
  // case above.
  ASSERT_EQ(chmod(top.path().c_str(), 01777), 0);
  const std::string board = top.MakeDir("board");
  top.MakeDir("board/BACKUP");
  top.Write("board/vaultix.cfg",
            ConfigText({"BACKUP", "USERS", "USERS", "NONE", "CNAMES", "CNAMES", "EVENTLOG.TXT",
                        "DLPATH.LST", "DLPATH.LST", "MAIN.PTH", "MAIN.PTH", "DIR.LST", "DIR.LST"}));
  const std::string log = top / "LOG";
  const std::string comspec = WriteRecordingInterpreter(top.path(), log, /*carry_out=*/false);
  ProgramRun run{
      .program = ProgramPath("vaultix"), .directory = board, .env = {"COMSPEC=" + comspec}};
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.errors.find("is not the operator's"), std::string::npos) << result.errors;
  // The missing message alone would also fit a run that stopped early for another reason; ten
  // recorded lines show that it got past the check.
  EXPECT_EQ(RecordedLines(log).size(), 10u) << result.errors;
}

}  // namespace

// An interpreter that another user could have written is passed over for
// vaultix-cmd: planted as COMMAND.COM on a drive they can write, named by
// COMSPEC in a directory they can write, writable itself, or reached through
// their link.
TEST(InterpreterTrustTest, AnInterpreterOthersCouldWriteNeverRuns) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  // The wording of what picks the setup below: "directory" is looked for first, then "link", and
  // any other COMSPEC case makes the file itself writable. Rewording an entry can therefore change
  // what it tests.
  const struct {
    const char* what;
    bool through_comspec;
    const char* reason;
  } cases[] = {
      {"COMMAND.COM planted on a drive everyone can write", false, "belongs to uid "},
      {"COMSPEC in a directory everyone can write", true, "can be written by others (mode 0777)"},
      {"COMSPEC that everyone can write", true, "can be written by others (mode 0777)"},
      {"COMSPEC through another user's link", true, "the link "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    // Open to everyone, so the other user can plant files here, yet sticky, so the board below
    // still counts as the operator's and the run reaches its choice of interpreter.
    ASSERT_EQ(chmod(drive.path().c_str(), 01777), 0);
    const std::string board = drive.MakeDir("PCB");
    for (const char* name : {"USERS", "USERS.inf", "USERS.ibk", "CNAMES", "CNAMES.idx",
                             "CNAMES.@@@", "CNAMES.add", "DLPATH.LST", "MAIN.PTH", "DIR.LST"}) {
      drive.Write(std::string("PCB/MAIN/") + name, name);
    }
    drive.MakeDir("PCB/BACKUP");
    drive.Write("PCB/vaultix.cfg",
                ConfigText({"BACKUP", "MAIN\\USERS", "USERS", "NONE", "CNAMES", "MAIN\\CNAMES",
                            "EVENTLOG.TXT", "DLPATH.LST", "MAIN\\DLPATH.LST", "MAIN.PTH",
                            "MAIN\\MAIN.PTH", "DIR.LST", "MAIN\\DIR.LST"}));
    // The script does nothing but write this marker, so its presence proves the script ran, and
    // the id output inside tells as whom.
    const std::string marker = drive / "RAN-AS-ROOT";
    const std::string script = "#!/bin/sh\nid > '" + marker + "'\n";
    std::string comspec;
    if (!c.through_comspec) {
      ASSERT_TRUE(AsAttacker([&] {
        const std::string planted = drive / "COMMAND.COM";
        FILE* file = fopen(planted.c_str(), "w");
        if (file == nullptr) _exit(1);
        fputs(script.c_str(), file);
        fclose(file);
        // At 0755 nobody but the owner can write the file, which leaves its owner as the reason to
        // pass it over.
        chmod(planted.c_str(), 0755);
      }));
    } else if (std::string(c.what).find("directory") != std::string::npos) {
      const std::string open_dir = drive.MakeDir("open");
      // The shell inside is root's and 0755; the open directory around it is what lets others
      // replace it.
      ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
      comspec = drive.Write("open/shell", script);
      ASSERT_EQ(chmod(comspec.c_str(), 0755), 0);
    } else if (std::string(c.what).find("link") != std::string::npos) {
      // The target is root's and not writable by others, so the link made below is the one thing
      // that belongs to the other user.
      const std::string target = drive.Write("shell", script);
      ASSERT_EQ(chmod(target.c_str(), 0755), 0);
      comspec = drive / "link";
      ASSERT_TRUE(AsAttacker([&] {
        if (symlink(target.c_str(), comspec.c_str()) != 0) _exit(1);
      }));
    } else {
      comspec = drive.Write("shell", script);
      ASSERT_EQ(chmod(comspec.c_str(), 0777), 0);
    }
    ProgramRun run{.program = ProgramPath("vaultix"),
                   .directory = board,
                   .env = {"DOSDRIVES=C=" + drive.path()}};
    // An empty comspec marks the planted case, where COMMAND.COM at the top of drive C is the
    // candidate instead.
    if (!comspec.empty()) run.env.push_back("COMSPEC=" + comspec);
    const ProgramResult result = RunProgram(run);
    // Passing over an interpreter is reported in the errors but does not fail the run.
    EXPECT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_FALSE(fs::exists(marker)) << ReadFile(marker);
    EXPECT_NE(result.errors.find("passed over the command interpreter "), std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::exists(board + "/BACKUP/USERS")) << "vaultix-cmd carried the lines out";
  }
}
