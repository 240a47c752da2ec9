// The run on ground that others share: two runs into one backup directory,
// a configuration whose names would copy a file onto itself, out of the
// backup directory or onto another copy, a configuration that is no file,
// and a run started with its standard descriptors closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_capture.h"

namespace {

// Configuration entries by their place in vaultix.cfg.
constexpr size_t kBackupDir = 0, kUserBackupName = 2, kCnamesBackupName = 4, kDlpathBackupName = 7,
                 kPthBackupName = 9, kDirListBackupName = 11;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The board's ten files as they are now, to see that nothing live changed.
std::map<std::string, std::string> LiveFiles(const Board& board) {
  std::map<std::string, std::string> files;
  for (std::string_view name : kItemNames) {
    const std::string path = "MAIN/" + std::string(name);
    files[path] = board.dir.Exists(path) ? board.dir.Read(path) : "(missing)";
  }
  return files;
}

// ---------------------------------------------------------------------------
// Two boards whose runs share one backup directory.

class SharedBackupTest : public testing::TestWithParam<ArchiveFormat> {};

// The second board's copies have names of their own, so that both boards'
// ten entries belong in the one day's archive.
const std::map<size_t, std::string> kSecondBoardNames = {{kUserBackupName, "USERSB"},
                                                         {kCnamesBackupName, "CNAMESB"},
                                                         {kDlpathBackupName, "DLPATHB.LST"},
                                                         {kPthBackupName, "MAINB.PTH"},
                                                         {kDirListBackupName, "DIRB.LST"}};

// Each item's file under MAIN, and the entry and suffix that name its copy.
const struct {
  const char* file;
  size_t backup_name;
  const char* suffix;
} kCopyNames[] = {{"USERS", kUserBackupName, ""},
                  {"USERS.inf", kUserBackupName, ".inf"},
                  {"USERS.ibk", kUserBackupName, ".ibk"},
                  {"CNAMES", kCnamesBackupName, ""},
                  {"CNAMES.idx", kCnamesBackupName, ".idx"},
                  {"CNAMES.@@@", kCnamesBackupName, ".@@@"},
                  {"CNAMES.add", kCnamesBackupName, ".add"},
                  {"DLPATH.LST", kDlpathBackupName, ""},
                  {"MAIN.PTH", kPthBackupName, ""},
                  {"DIR.LST", kDirListBackupName, ""}};

// The entries a board's run puts in the archive: its copy names, its bytes.
void AddExpectedEntries(const Board& board, std::map<std::string, std::string>& entries) {
  for (const auto& item : kCopyNames) {
    entries[DosName(board.entries[item.backup_name] + item.suffix)] =
        board.dir.Read(std::string("MAIN/") + item.file);
  }
}

// With names of their own, both boards' twenty entries are archived; with
// the same names, the run that comes second replaces all ten of the first's
// entries, and none of its loose copies is taken by the other run.
TEST_P(SharedBackupTest, TwoRunsAtOnceBothArchiveEveryEntry) {
  constexpr int kTrials = 4;
  int trials = 0, waits_seen = 0;
  for (const bool own_names : {true, false}) {
    for (int trial = 0; trial < kTrials; ++trial, ++trials) {
      SCOPED_TRACE(std::string(own_names ? "own names" : "the same names") + ", trial " +
                   std::to_string(trial));
      Board first(GetParam().archiver), second(GetParam().archiver);
      WriteGeneration(first, 2 * trial + 1);
      WriteGeneration(second, 2 * trial + 2);
      // The operator points the second board's BACKUP at the first's.
      ASSERT_EQ(rmdir((second.dir / "BACKUP").c_str()), 0);
      ASSERT_EQ(symlink((first.dir / "BACKUP").c_str(), (second.dir / "BACKUP").c_str()), 0);
      if (own_names) {
        for (const auto& [entry, name] : kSecondBoardNames) second.entries[entry] = name;
        second.WriteConfig();
      }

      const ProgramRun first_run = first.Run({}, RealTools(first));
      const ProgramRun second_run = second.Run({}, RealTools(second));
      ProgramResult first_result, second_result;
      std::thread other([&] { second_result = RunProgram(second_run); });
      first_result = RunProgram(first_run);
      other.join();

      EXPECT_EQ(first_result.exit_status, 0) << first_result.output << first_result.errors;
      EXPECT_EQ(second_result.exit_status, 0) << second_result.output << second_result.errors;
      waits_seen += first_result.errors.find("in use by another run") != std::string::npos ||
                    second_result.errors.find("in use by another run") != std::string::npos;
      // No loose copy is left behind: only the day's archive.
      EXPECT_EQ(first.BackupFiles(),
                std::vector<std::string>{TodaysDateStamp() + GetParam().extension});
      const std::string archive = DaysArchive(first, GetParam());
      ASSERT_EQ(ArchiveTestFailure(GetParam(), archive), "");
      const std::map<std::string, std::string> archived = ArchiveEntries(GetParam(), archive);
      std::map<std::string, std::string> of_first, of_second;
      AddExpectedEntries(first, of_first);
      AddExpectedEntries(second, of_second);
      if (own_names) {
        std::map<std::string, std::string> both = of_first;
        both.insert(of_second.begin(), of_second.end());
        EXPECT_EQ(archived.size(), 20u);
        for (const auto& [name, bytes] : both) {
          const auto found = archived.find(name);
          EXPECT_TRUE(found != archived.end() && found->second == bytes)
              << name << (found == archived.end() ? " is missing" : " holds other bytes");
        }
      } else {
        EXPECT_TRUE(archived == of_first || archived == of_second)
            << "the archive mixes the two boards' entries, or lacks some";
      }
      EXPECT_EQ(EventLogProblem(first.dir.Read("EVENTLOG.TXT")), "");
      EXPECT_EQ(EventLogProblem(second.dir.Read("EVENTLOG.TXT")), "");
    }
  }
  RecordProperty("trials", trials);
  RecordProperty("trials_where_one_run_waited", waits_seen);
  std::printf("%d trials, in %d of them one run waited for the other\n", trials, waits_seen);
}

// Another run keeps the directory past the wait: this one backs up nothing.
TEST_P(SharedBackupTest, DirectoryHeldPastTheWaitStopsBeforeAnyLine) {
  Board board(GetParam().archiver);
  const std::string before = board.dir.Read("MAIN/USERS");
  const int held = open((board.dir / "BACKUP").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ProgramResult result = RunStoppedByAHeldLock(board);
  close(held);

  EXPECT_NE(result.errors.find("vaultix: backup directory BACKUP\\ (" + board.dir / "BACKUP" +
                               ") was still in use after 1 seconds"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(board.Lines(), std::vector<std::string>{});
  EXPECT_EQ(board.BackupFiles(), std::vector<std::string>{});
  EXPECT_EQ(board.dir.Read("MAIN/USERS"), before);
  EXPECT_FALSE(board.dir.Exists("EVENTLOG.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Archivers, SharedBackupTest, testing::ValuesIn(kArchiveFormats),
                         FormatName);

// ---------------------------------------------------------------------------
// Names that would make a copy the file itself, put it outside BackupDir or
// onto another item's copy.

TEST(ItemCheckTest, RefusedItemsRunNoLineAndFailAsACopyDoes) {
  struct Case {
    const char* name;
    size_t entry;
    const char* value;
    size_t refused;         // items whose lines must not run
    const char* forbidden;  // in no recorded line
    const char* note;       // in each reason on standard error
  };
  const Case cases[] = {
      {"BackupDir is the board's own directory", kBackupDir, "MAIN", 10, "MAIN", "itself"},
      {"a backup name that climbs out of BackupDir", kUserBackupName, "..\\..\\outside\\USERS", 3,
       "outside", "would lie outside backup directory BACKUP\\"},
      {"a backup name that another item has, in other letters", kCnamesBackupName, "users", 1,
       "BACKUP\\users ", "has the name of the copy of MAIN\\USERS"},
  };
  const struct {
    const char* archiver;
    size_t lines_per_item;
    const char* shown;  // where a failed copy is reported
  } runs[] = {{"ZIP", 3, "               Copy failed, this file was not archived"},
              {"NONE", 1, "      NOT copied: MAIN\\"}};
  for (const Case& c : cases) {
    for (const auto& r : runs) {
      SCOPED_TRACE(std::string(c.name) + ", Archiver " + r.archiver);
      Board board(r.archiver);
      board.dir.MakeDir("OUTSIDE");
      board.entries[c.entry] = c.value;
      board.WriteConfig();
      const std::map<std::string, std::string> live = LiveFiles(board);

      const ProgramResult result = RunProgram(board.Run({}, RealTools(board)));

      EXPECT_EQ(result.exit_status, 1) << result.output;
      EXPECT_EQ(LiveFiles(board), live);
      const std::vector<std::string> lines = board.Lines();
      EXPECT_EQ(lines.size(), (10 - c.refused) * r.lines_per_item);
      for (const std::string& line : lines) {
        EXPECT_EQ(line.find(c.forbidden), std::string::npos) << line;
      }
      EXPECT_EQ(NamesIn(board.dir / "OUTSIDE"), std::vector<std::string>{});
      EXPECT_EQ(Count(result.output, r.shown), c.refused) << result.output;
      EXPECT_EQ(result.output.find("successfully"), std::string::npos);
      EXPECT_EQ(Count(result.errors, "vaultix: "), c.refused) << result.errors;
      EXPECT_EQ(Count(result.errors, c.note), c.refused) << result.errors;
      EXPECT_NE(result.errors.find("(" + board.dir.path() + "/"), std::string::npos)
          << "the reason names the host path\n"
          << result.errors;
    }
  }
}

// Of two items with one copy name the earlier keeps it: its bytes are what
// the day's archive, or BACKUP, holds under that name.
TEST(ItemCheckTest, TheEarlierOfTwoItemsWithOneNameIsBackedUp) {
  for (const char* archiver : {"ZIP", "NONE"}) {
    SCOPED_TRACE(archiver);
    Board board(archiver);
    board.entries[kCnamesBackupName] = "users";
    board.WriteConfig();
    RunProgram(board.Run({}, RealTools(board)));
    const std::string users = board.dir.Read("MAIN/USERS");
    if (std::string(archiver) == "NONE") {
      EXPECT_EQ(board.dir.Read("BACKUP/USERS"), users);
    } else {
      EXPECT_EQ(ArchiveEntries(kArchiveFormats[0], DaysArchive(board, kArchiveFormats[0]))["USERS"],
                users);
    }
  }
}

// ---------------------------------------------------------------------------
// A configuration that is no file.

TEST(ConfigurationFileTest, SomethingOtherThanAFileIsRefusedAtOnce) {
  const struct {
    const char* name;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"a link to a device that never ends",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board("ZIP");
    unlink((board.dir / "vaultix.cfg").c_str());
    c.make(board.dir / "vaultix.cfg");
    ProgramRun run = board.Run({}, RealTools(board));
    run.timeout_seconds = 10;
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = RunProgram(run);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exit_status, 75);
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(result.output.find(ErrorStopText("Path/File access error")), std::string::npos)
        << result.output;
    EXPECT_NE(result.errors.find("vaultix: vaultix.cfg (" + board.dir / "vaultix.cfg" +
                                 ") is not a regular file"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(board.Lines(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Started with standard input, output and error closed.

TEST(StandardDescriptorsTest, ClosedOnesAreHeldByTheNullDevice) {
  Board board("ZIP");
  WriteGeneration(board, 1);
  // Each line's interpreter notes what its standard descriptors are.
  const std::string fds = board.dir / "FDS";
  const std::string script =
      board.dir.Write("fds.sh",
                      "#!/bin/sh\nprintf '%s %s %s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink "
                      "/proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" >> '" +
                          fds + "'\nexec '" + ProgramPath("vaultix-cmd") + "' \"$@\"\n");
  chmod(script.c_str(), 0755);
  const ProgramRun run = board.Run({}, script);
  const std::vector<std::string> environment = ChildEnvironment(run.env);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(board.dir.path().c_str()) != 0) _exit(120);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    char* argv[] = {const_cast<char*>(run.program.c_str()), nullptr};
    execve(run.program.c_str(), argv, envp.data());
    _exit(127);
  }
  EXPECT_EQ(WaitForExit(pid, 60), 0);
  const std::vector<std::string> seen = RecordedLines(fds);
  EXPECT_EQ(seen.size(), 30u);
  // Standard error is the run's own private file without a name, where the
  // tools' reasons are kept for its notes.
  for (const std::string& line : seen) {
    EXPECT_TRUE(line.starts_with("/dev/null /dev/null ")) << line;
    EXPECT_TRUE(line.ends_with(" (deleted)")) << line;
  }
  std::array<int, 10> all_first;
  all_first.fill(1);
  EXPECT_EQ(ArchivedGenerations(kArchiveFormats[0], DaysArchive(board, kArchiveFormats[0])),
            all_first);
  const std::string log = board.dir.Read("EVENTLOG.TXT");
  EXPECT_EQ(log.size(), kEventLogRecordSize);
  EXPECT_EQ(EventLogProblem(log), "");
}

// ---------------------------------------------------------------------------
// Reasons on a terminal: kept while the screen is drawn, written after it.

TEST(FailureNoteTest, OnATerminalTheReasonFollowsTheFinishedScreen) {
  Board board("ZIP");
  board.entries[kCnamesBackupName] = "users";
  board.WriteConfig();
  TerminalSession session(board.Run({}, RealTools(board)));
  session.Finish();
  const std::string& bytes = session.Bytes();
  const size_t note = bytes.find("vaultix: copy BACKUP\\users (");
  ASSERT_NE(note, std::string::npos) << bytes;
  // After the last of the closing lines and after the cursor is shown again.
  EXPECT_GT(note, bytes.rfind("NORVEX"));
  EXPECT_GT(note, bytes.rfind("\x1b[?25h"));
  EXPECT_EQ(Count(bytes, "vaultix: "), 1u);
}

}  // namespace
