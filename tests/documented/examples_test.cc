// The configuration file and the nightly run as the README, the man page
// and the shipped cron line show them, carried out as written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/archives/dated_board.h"
#include "tests/documented/doc_blocks.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/sftp_server.h"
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

  // The example board's paths in a block turned into this board's.
  std::string OnThisBoard(const std::string& block) const {
    return ReplaceAll(ReplaceAll(block, "/srv/pcb/PCB", board_), "C=/srv/pcb", "C=" + root_.path());
  }

  static std::string BinDir() {
    return ProgramPath("vaultix").substr(0, ProgramPath("vaultix").rfind('/'));
  }

  TempDir root_;
  const std::string board_ = root_ / "PCB";
};

std::vector<std::string> NightBlocks() {
  return FencedBlocks(MarkdownSection(SourceFile("README.md"), "## Running it every night"));
}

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

// The shipped cron lines, run as cron runs them: sh -c in /, with cron's
// environment (the crontab's variables, the directory vaultix is installed
// in put before its PATH) and as the crontab's user, who owns the board.
// Run as root, the board is handed to nobody for that user.
class CronLine : public DocumentedBoard {
 protected:
  void SetUp() override {
    DocumentedBoard::SetUp();
    WriteFile(board_ + "/vaultix.cfg", ListedConfig());
    if (getuid() == 0) {
      ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
      user_ = std::to_string(AttackerUid());
      ASSERT_EQ(Shell("chown -R " + user_ + ":" + std::to_string(AttackerGid()) + " .").exit_status,
                0);
    }
  }

  // The crontab's lines that start a command: the backup's (0), the
  // archives' verify and prune (1), the off-site step (2), the monthly
  // check of the off-site copies (3).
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

  enum class Who { kCrontabsUser, kRootByHand };
  ProgramResult RunAsCron(int which = 0) const { return RunAsCron(Command(which)); }
  ProgramResult RunAsCron(const std::string& line, Who who = Who::kCrontabsUser) const {
    std::vector<std::string> args = {"-i", "VAULTIX_CLOCK=" + PinnedClock(), "HOME=/"};
    std::istringstream cron(SourceFile("examples/vaultix.cron"));
    for (std::string entry; std::getline(cron, entry);) {
      if (entry.starts_with("PATH="))
        args.push_back("PATH=" + BinDir() + ":" + entry.substr(5));
      else if (entry.find('=') != std::string::npos && std::isupper(entry[0]))
        args.push_back(entry);
    }
    args.insert(args.end(), remote_env_.begin(), remote_env_.end());
    if (who == Who::kCrontabsUser && !user_.empty()) {
      args.insert(args.end(), {"LOGNAME=nobody", "/usr/bin/setpriv", "--reuid=" + user_,
                               "--regid=" + std::to_string(AttackerGid()), "--clear-groups"});
    } else {
      args.push_back("LOGNAME=root");
    }
    args.insert(args.end(), {"/bin/sh", "-c", OnThisBoard(line)});
    return RunProgram({.program = "/usr/bin/env", .args = args, .directory = "/"});
  }

  // A file the test put on the board handed to the board's user, as a run
  // of that user would have left it.
  void AsTheBoardsUser(const std::string& path) const {
    if (!user_.empty()) {
      EXPECT_EQ(chown(path.c_str(), AttackerUid(), AttackerGid()), 0) << path;
    }
  }

  std::string user_;  // the crontab's user's uid, when not the test's own
  // Where rclone finds the remote, which a user's home would give it.
  std::vector<std::string> remote_env_;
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
    AsTheBoardsUser(night);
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

// Root running a line once by hand, as a sysop does to try it, leaves the
// lines of the nights after it as they were: each still runs as the
// crontab's user and mails nothing.
TEST_F(CronLine, ARunByRootByHandDoesNotBreakTheNightsAfterIt) {
  if (user_.empty()) GTEST_SKIP() << "needs root, to be both root and the board's user";
  const struct {
    int line;
    const char* log;
  } lines[] = {{0, "run.log"}, {1, "prune.log"}};
  for (const auto& [line, log] : lines) {
    SCOPED_TRACE(log);
    const ProgramResult by_hand = RunAsCron(Command(line), Who::kRootByHand);
    ASSERT_EQ(by_hand.exit_status, 0) << by_hand.output << by_hand.errors;
    for (int night = 1; night <= 2; ++night) {
      const ProgramResult later = RunAsCron(line);
      EXPECT_EQ(later.exit_status, 0);
      EXPECT_EQ(later.output + later.errors, "") << "nothing for cron to mail";
      struct stat made {};
      ASSERT_EQ(stat((board_ + "/" + log).c_str(), &made), 0);
      EXPECT_EQ(made.st_uid, AttackerUid()) << "the board's user's, for the night after";
    }
  }
  EXPECT_NE(root_.Read("PCB/run.log").find("All user files successfully backed up"),
            std::string::npos);
}

// What cron mails when the night's screen cannot be written is that reason,
// and no exit status of a vaultix that never ran.
TEST_F(CronLine, ARunLogThatCannotBeMadeIsMailedAsItself) {
  if (user_.empty()) GTEST_SKIP() << "needs root, to make the board's directory not the user's";
  ASSERT_EQ(chown(board_.c_str(), 0, 0), 0);
  const ProgramResult night = RunAsCron();
  EXPECT_NE(night.exit_status, 0);
  EXPECT_NE(night.errors.find("run.log"), std::string::npos) << night.errors;
  EXPECT_EQ(night.output.find("vaultix failed"), std::string::npos) << night.output;
  EXPECT_FALSE(root_.Exists("PCB/BACKUP/" + TodaysDateStamp() + ".ZIP"));
}

// The off-site lines on a board that has no offsite.env, as a sysop who
// never wanted off-site copies has it: nothing is sent or checked, and
// nothing mailed.
TEST_F(CronLine, TheOffsiteLinesWithoutOffsiteEnvMailNothing) {
  ASSERT_EQ(RunAsCron().exit_status, 0);
  const struct {
    int line;
    const char* runs;
    const char* log;
  } lines[] = {{2, "--signing-key", "offsite.log"}, {3, "--check", "offsite-check.log"}};
  for (const auto& [line, runs, log] : lines) {
    SCOPED_TRACE(log);
    ASSERT_NE(Command(line).find(std::string("vaultix-archive offsite ")), std::string::npos);
    ASSERT_NE(Command(line).find(runs), std::string::npos) << Command(line);
    const ProgramResult off = RunAsCron(line);
    EXPECT_EQ(off.output + off.errors, "") << "nothing for cron to mail";
    EXPECT_FALSE(root_.Exists(std::string("PCB/") + log));
  }
}

// The monthly check's line against rclone's SFTP server on 127.0.0.1, after
// the off-site line sent two nights: a good month mails nothing, a copy
// gone or replaced at the remote mails its line and the count, never the
// good ones; the next night sends it again and the month after is quiet.
TEST_F(CronLine, TheMonthlyCheckMailsOnlyTheCopiesNotAsSent) {
  root_.MakeDir("served");
  const std::string rclone = root_.MakeDir("rclone");
  const SftpServer server(root_ / "served", rclone);
  remote_env_ = server.Environment();
  for (const std::string& made : ReadyForOffsite(board_, root_.MakeDir("sysop")))
    AsTheBoardsUser(board_ + "/" + made);
  if (!user_.empty()) {
    ASSERT_EQ(Shell("chown -R " + user_ + " " + rclone).exit_status, 0);
  }
  ASSERT_EQ(RunAsCron().exit_status, 0);
  const std::string today = TodaysDateStamp() + ".ZIP";
  const std::string yesterday = StampDaysAgo(1) + ".ZIP";
  WriteFile(board_ + "/BACKUP/" + yesterday, ReadFile(board_ + "/BACKUP/" + today));
  DateAsNamed(board_ + "/BACKUP/" + yesterday);
  AsTheBoardsUser(board_ + "/BACKUP/" + yesterday);
  const ProgramResult sent = RunAsCron(2);
  ASSERT_EQ(sent.output + sent.errors, "");
  const std::string copy = root_ / ("served/board/" + today + ".age");
  ASSERT_TRUE(root_.Exists("served/board/" + today + ".age"));

  const struct {
    const char* month;
    std::function<void()> befall;
    std::string mailed;  // empty: nothing
  } months[] = {
      {"a good month", [] {}, ""},
      {"the copy deleted", [&] { ASSERT_EQ(unlink(copy.c_str()), 0); },
       "MISSING: " + today +
           ".age was sent, and is not at the remote\n"
           "2 copies at offsite:board: 1 good, 1 missing, 0 changed, 0 unsigned\n"},
      {"a copy of the same size planted",
       [&] { WriteFile(copy, std::string(ReadFile(copy).size(), 'x')); },
       "CHANGED: " + today +
           ".age (its bytes are not the ones signed)\n"
           "2 copies at offsite:board: 1 good, 0 missing, 1 changed, 0 unsigned\n"},
  };
  for (const auto& month : months) {
    SCOPED_TRACE(month.month);
    month.befall();
    const ProgramResult checked = RunAsCron(3);
    EXPECT_EQ(checked.errors, "");
    EXPECT_EQ(checked.output, month.mailed) << "what cron mails";
    const std::string log = root_.Read("PCB/offsite-check.log");
    EXPECT_NE(log.find("good: " + yesterday + ".age"), std::string::npos) << log;
    const ProgramResult next_night = RunAsCron(2);
    EXPECT_EQ(next_night.output + next_night.errors, "");
    const ProgramResult next_month = RunAsCron(3);
    EXPECT_EQ(next_month.output + next_month.errors, "") << "the copy was sent again";
  }
}

// The check before the first night, typed as the README has it.
TEST_F(DocumentedBoard, CheckFindsTheListedBoardReadyAndWritesNothing) {
  WriteFile(board_ + "/vaultix.cfg", ListedConfig());
  const ProgramResult checked = Shell(OnThisBoard(BlockWith(NightBlocks(), "vaultix --check")),
                                      {"PATH=" + BinDir() + ":/usr/bin:/bin"});
  EXPECT_EQ(checked.exit_status, 0) << checked.output << checked.errors;
  EXPECT_NE(checked.output.find("Ready:"), std::string::npos) << checked.output;
  EXPECT_EQ(NamesIn(board_ + "/BACKUP"), std::vector<std::string>{});
  EXPECT_FALSE(root_.Exists("PCB/MAIN/EVENTS.LOG"));
}

// run.log holds the screen's frame in code page 437; the README's iconv
// turns it into UTF-8.
TEST_F(DocumentedBoard, RunLogReadsThroughTheListedIconv) {
  WriteFile(board_ + "/vaultix.cfg", ListedConfig());
  const ProgramResult run = Backup();
  ASSERT_EQ(run.exit_status, 0) << run.errors;
  WriteFile(board_ + "/run.log", run.output);
  const std::string double_line = "\xe2\x95\x90";  // U+2550, 0xCD in code page 437
  EXPECT_EQ(run.output.find(double_line), std::string::npos);
  const ProgramResult read = Shell(BlockWith(NightBlocks(), "iconv"));
  EXPECT_EQ(read.exit_status, 0) << read.errors;
  EXPECT_NE(read.output.find(double_line), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("Vaultix v1.00"), std::string::npos);
}

// A server on the loopback for one request, in a child of its own that
// gives up after 20 seconds; what it was asked goes to `asked`.
struct PingServer {
  int port = 0;
  pid_t pid = -1;

  explicit PingServer(const std::string& asked) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback server";
      return;
    }
    port = ntohs(address.sin_port);
    pid = fork();
    if (pid == 0) {
      alarm(20);
      const int client = accept(listener, nullptr, nullptr);
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
      if (write(client, reply.data(), reply.size()) < 0) _exit(1);
      WriteFile(asked, request);
      _exit(0);
    }
    close(listener);
  }
  ~PingServer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      WaitForExit(pid, 5);
    }
  }
};

// The optional ping after the morning's verify, against a server here: it
// goes out after a good night, and not when there is no archive to verify.
TEST_F(CronLine, TheOptionalPingFollowsOnlyAGoodVerify) {
  const std::string ping = BlockWith(NightBlocks(), "curl -fsS -m 10 --retry 3");
  const std::string url = "https://status.example.org/ping/your-check-id";
  ASSERT_NE(ping.find(url), std::string::npos) << ping;
  for (const bool backed_up : {false, true}) {
    SCOPED_TRACE(backed_up ? "after a backup" : "without one");
    if (backed_up) {
      ASSERT_EQ(RunAsCron().exit_status, 0);
    }
    const std::string asked = root_ / "asked";
    const PingServer server(asked);
    ASSERT_GT(server.port, 0);
    const std::string here = "http://127.0.0.1:" + std::to_string(server.port) + "/ping/board";
    std::string line = Command(1) + " " + ReplaceAll(ping, url, here);
    line.erase(line.find_last_not_of('\n') + 1);
    const ProgramResult morning = RunAsCron(line);
    EXPECT_EQ(morning.exit_status, backed_up ? 0 : 1) << morning.errors;
    if (backed_up) {
      EXPECT_EQ(WaitForExit(server.pid, 15), 0);
    }
    EXPECT_EQ(root_.Exists("asked"), backed_up);
    if (backed_up) {
      EXPECT_EQ(root_.Read("asked").rfind("GET /ping/board HTTP/1.1\r\n", 0), 0u);
    }
  }
}

// The OnFailure= script, with systemctl, journalctl and mail standing in:
// the mail holds the journal lines of the failed run only, sent to root.
TEST(MailOnFailure, TheFailedRunsJournalLinesGoToRoot) {
  const TempDir stubs;
  const auto stub = [&](const std::string& name, const std::string& body) {
    const std::string path = stubs.Write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  };
  stub("systemctl",
       "[ \"$*\" = \"show --property=InvocationID --value -- vaultix-backup.service\" ] && echo "
       "4f2a9c\n");
  stub("journalctl", "echo \"journalctl $*\"; echo 'vaultix: cannot copy MAIN\\USERS'\n");
  stub("mail", "{ echo \"mail $*\"; cat; } > '" + (stubs / "sent") + "'\n");
  const ProgramResult mailed =
      RunProgram({.program = VAULTIX_SOURCE_DIR "/examples/vaultix-mail-failure",
                  .args = {"vaultix-backup.service"},
                  .env = {"PATH=" + stubs.path() + ":/usr/bin:/bin"}});
  ASSERT_EQ(mailed.exit_status, 0) << mailed.errors;
  const std::string sent = ReadFile(stubs / "sent");
  EXPECT_EQ(sent.rfind("mail -s vaultix-backup.service failed on ", 0), 0u) << sent;
  EXPECT_NE(sent.find(" -- root\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("_SYSTEMD_INVOCATION_ID=4f2a9c + INVOCATION_ID=4f2a9c"), std::string::npos)
      << sent;
  EXPECT_NE(sent.find("vaultix: cannot copy MAIN\\USERS"), std::string::npos) << sent;
}

// The README's dry run of prune on a month of nightly archives, the oldest
// left from when the archiver was ARJ: a line for each archive, the newest
// first and kept by every rule, nothing removed.
TEST_F(CronLine, ThePruneDryRunSaysForEachArchiveWhatKeepsIt) {
  const std::string block =
      BlockWith(FencedBlocks(MarkdownSection(SourceFile("README.md"), "## Keeping the archives")),
                "prune --keep-daily");
  const std::string command = block.substr(2, block.find('\n') - 2);  // after "$ "
  const std::string first = block.substr(block.find('\n') + 1);
  ASSERT_EQ(RunAsCron().exit_status, 0);
  const std::string today = TodaysDateStamp();
  const std::string made = ReadFile(root_ / ("PCB/BACKUP/" + today + ".ZIP"));
  for (int days = 1; days <= 25; ++days) {
    const std::string archive =
        root_ / ("PCB/BACKUP/" + StampDaysAgo(days) + (days == 25 ? ".ARJ" : ".ZIP"));
    WriteFile(archive, made);
    DateAsNamed(archive);  // as a run of that night leaves it
    AsTheBoardsUser(archive);
  }
  const ProgramResult dry =
      RunAsCron("cd /srv/pcb/PCB && export DOSDRIVES=C=/srv/pcb && " + command);
  ASSERT_EQ(dry.exit_status, 0) << dry.errors;
  EXPECT_EQ(std::count(dry.output.begin(), dry.output.end(), '\n'), 26) << dry.output;
  // The README's newest archive is 12-24-26; here it is today's.
  EXPECT_EQ(dry.output.substr(0, dry.output.find('\n')),
            ReplaceAll(first.substr(0, first.find('\n')), "12-24-26", today));
  std::istringstream lines(dry.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("keep ") || line.ends_with(": no rule keeps it")) << line;
  }
  EXPECT_EQ(NamesIn(board_ + "/BACKUP").size(), 26u) << "a dry run removes nothing";
}

// The README's list, in its columns: the format beside each archive.
TEST_F(CronLine, ListShowsTheColumnsTheReadmeShows) {
  const std::string shown =
      BlockWith(FencedBlocks(MarkdownSection(SourceFile("README.md"), "## Keeping the archives")),
                "$ vaultix-archive list");
  const std::string header = "  date      archive       format        bytes  members  its test\n";
  ASSERT_NE(shown.find(header), std::string::npos) << shown;
  ASSERT_EQ(RunAsCron().exit_status, 0);
  const ProgramResult list =
      RunAsCron("cd /srv/pcb/PCB && export DOSDRIVES=C=/srv/pcb && vaultix-archive list");
  ASSERT_EQ(list.exit_status, 0) << list.errors;
  EXPECT_NE(list.output.find(header), std::string::npos) << list.output;
  const std::string today = TodaysDateStamp();
  EXPECT_NE(list.output.find("\n  " + today + "  " + today + ".ZIP  ZIP    "), std::string::npos)
      << list.output;
}

}  // namespace
