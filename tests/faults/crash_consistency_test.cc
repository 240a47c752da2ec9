// SIGKILL at random moments of archive runs, to the whole run at once: the
// program, its interpreter and the tool at work.  After every kill the
// day's archive passes its own tool's test and holds every item whose
// archive line had ended, the event log is whole records, and the next run
// carries on from there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Kills over the three formats together; VAULTIX_CRASH_RUNS sets another
// number, VAULTIX_CRASH_SEED repeats a sequence of kill moments.
constexpr int kDefaultKills = 102;

int KillsPerFormat() {
  const char* text = std::getenv("VAULTIX_CRASH_RUNS");
  const int total = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kDefaultKills;
  return (total + static_cast<int>(kArchiveFormats.size()) - 1) /
         static_cast<int>(kArchiveFormats.size());
}

uint64_t Seed() {
  if (const char* text = std::getenv("VAULTIX_CRASH_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

// A command interpreter that logs each line before vaultix-cmd carries it
// out, and "done", its exit status and the line again after it has ended.
std::string WriteLoggingInterpreter(const Board& board) {
  const std::string log = board.dir / "STEPS";
  const std::string script =
      "#!/bin/sh\nprintf 'run %s\\n' \"$2\" >> '" + log + "'\n'" + ProgramPath("vaultix-cmd") +
      "' \"$@\"\nstatus=$?\nprintf 'done %s %s\\n' $status \"$2\" >> '" + log + "'\nexit $status\n";
  const std::string path = board.dir.Write("logging.sh", script);
  chmod(path.c_str(), 0755);
  return path;
}

struct Step {
  std::string line;
  bool ended = false;
  int status = -1;
};

std::vector<Step> StepsLogged(const Board& board) {
  std::vector<Step> steps;
  std::istringstream log(board.dir.Exists("STEPS") ? board.dir.Read("STEPS") : "");
  for (std::string entry; std::getline(log, entry);) {
    if (entry.starts_with("run ")) {
      steps.push_back({entry.substr(4)});
      continue;
    }
    const size_t blank = entry.find(' ', 5);
    if (!entry.starts_with("done ") || blank == std::string::npos || steps.empty()) continue;
    if (entry.substr(blank + 1) != steps.back().line) continue;
    steps.back().ended = true;
    steps.back().status = std::atoi(entry.c_str() + 5);
  }
  return steps;
}

bool IsArchiveLine(const std::string& line) {
  return !line.starts_with("dupekit ") && !line.starts_with("del ");
}

// The item that a line names last, or -1: "... BACKUP\USERS.inf > NUL".
int ItemOf(const std::string& line) {
  std::string text = line.substr(0, line.find('>'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::string name = DosName(text.substr(text.rfind('\\') + 1));
  for (size_t i = 0; i < kItemNames.size(); ++i) {
    if (DosName(kItemNames[i]) == name) return static_cast<int>(i);
  }
  return -1;
}

std::string StepAtKill(const std::vector<Step>& steps) {
  if (steps.empty()) return "start-up";
  const Step& last = steps.back();
  if (last.ended) return steps.size() == 30 ? "event log record or closing lines" : "between lines";
  if (last.line.starts_with("dupekit ")) return "copy line";
  if (last.line.starts_with("del ")) return "delete line";
  return "archive line";
}

struct Outcome {
  bool killed = false;
  int exit_status = -1;
  long delay_us = 0;
};

// Starts the run as its own process group, kills the group after delay_us
// unless the run has ended by then, and reaps every process of it.
Outcome RunAndKill(const ProgramRun& run, long delay_us) {
  std::vector<std::string> argv_texts{run.program}, env_texts = ChildEnvironment(run.env);
  std::vector<char*> argv, envp;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  for (std::string& text : env_texts) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(run.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome outcome{.delay_us = delay_us};
  const timespec delay{delay_us / 1'000'000, (delay_us % 1'000'000) * 1000};
  int status = 0;
  bool reaped = false;
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd ready{ended, POLLIN, 0};
    const bool ended_in_time = ppoll(&ready, 1, &delay, nullptr) > 0;
    close(ended);
    if (!ended_in_time) kill(-pid, SIGKILL);
  } else {
    nanosleep(&delay, nullptr);
    reaped = waitpid(pid, &status, WNOHANG) == pid;
    if (!reaped) kill(-pid, SIGKILL);
  }
  if (!reaped) waitpid(pid, &status, 0);
  // A run that ended before the kill came ended by itself.
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.exit_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  // The rest of the group were made our children when their parents died.
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  return outcome;
}

class CrashConsistencyTest : public testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(CrashConsistencyTest, KilledRunsLeaveAWholeArchiveAndWholeRecords) {
  const ArchiveFormat& format = GetParam();
  const uint64_t seed = Seed();
  std::cout << format.archiver << ": seed " << seed << " (VAULTIX_CRASH_SEED repeats it)\n";
  std::mt19937_64 random(seed);
  Board board(format.archiver);
  const ProgramRun run = board.Run({}, WriteLoggingInterpreter(board));

  // Uncut runs first: the first makes the archive, the second, with warm
  // caches, measures the span in which the kills fall.
  int generation = 0;
  long span_us = 0;
  for (; generation < 2; ++generation) {
    WriteGeneration(board, generation);
    const auto start = std::chrono::steady_clock::now();
    const Outcome uncut = RunAndKill(run, 600'000'000);
    span_us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    ASSERT_FALSE(uncut.killed);
    ASSERT_EQ(uncut.exit_status, 0);
  }
  --generation;
  size_t records = 2;

  const int wanted = KillsPerFormat();
  int kills = 0, ended_first = 0;
  std::map<std::string, int> steps_at_kill;
  std::uniform_int_distribution<long> moment(0, span_us + span_us / 10);
  while (kills < wanted && !HasFailure()) {
    ASSERT_LT(kills + ended_first, 4 * wanted + 10) << "the runs end before the kills come";
    ++generation;
    WriteGeneration(board, generation);
    std::remove((board.dir / "STEPS").c_str());
    const std::string stamp = TodaysDateStamp();
    const Outcome outcome = RunAndKill(run, moment(random));
    const std::vector<Step> steps = StepsLogged(board);
    const std::string at = outcome.killed ? StepAtKill(steps) : "no kill, the run ended";
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(generation) +
                 ", killed after " + std::to_string(outcome.delay_us) + " us, " + at);
    if (outcome.killed) {
      ++kills;
      ++steps_at_kill[at];
    } else {
      ++ended_first;
      EXPECT_EQ(outcome.exit_status, 0);
    }

    const std::string archive = DaysArchive(board, format, stamp);
    ASSERT_EQ(ArchiveTestFailure(format, archive), "");
    std::vector<bool> started(kItemNames.size()), archived(kItemNames.size());
    for (const Step& step : steps) {
      const int item = ItemOf(step.line);
      if (item < 0 || !IsArchiveLine(step.line)) continue;
      started[item] = true;
      archived[item] = step.ended && step.status == 0;
    }
    const std::array<int, 10> generations = ArchivedGenerations(format, archive);
    for (size_t i = 0; i < kItemNames.size(); ++i) {
      SCOPED_TRACE(kItemNames[i]);
      EXPECT_GE(generations[i], 0) << "missing from the archive, or damaged";
      if (archived[i] || !outcome.killed) {
        EXPECT_EQ(generations[i], generation) << "its archive line had ended";
      }
      if (!started[i]) {
        EXPECT_LT(generations[i], generation) << "its archive line had not begun";
      }
    }

    const std::string log = board.dir.Read("EVENTLOG.TXT");
    EXPECT_EQ(EventLogProblem(log), "");
    const size_t now = log.size() / kEventLogRecordSize;
    if (outcome.killed) {
      EXPECT_TRUE(now == records || now == records + 1) << now << " records after " << records;
    } else {
      EXPECT_EQ(now, records + 1);
    }
    records = now;
  }

  // The board carries on: the next run archives everything.
  ++generation;
  WriteGeneration(board, generation);
  const Outcome last = RunAndKill(run, 600'000'000);
  EXPECT_EQ(last.exit_status, 0);
  std::array<int, 10> all_last;
  all_last.fill(generation);
  EXPECT_EQ(ArchivedGenerations(format, DaysArchive(board, format)), all_last);
  const std::string log = board.dir.Read("EVENTLOG.TXT");
  EXPECT_EQ(EventLogProblem(log), "");
  EXPECT_EQ(log.size(), (records + 1) * kEventLogRecordSize);

  size_t leftovers = 0;
  for (const std::string& name : NamesIn(board.dir / "BACKUP")) leftovers += name.front() == '.';
  std::cout << format.archiver << ": " << kills << " kills, " << ended_first
            << " runs ended before their kill, " << records + 1 << " records; killed in:";
  for (const auto& [step, count] : steps_at_kill) std::cout << " " << step << " " << count << ";";
  std::cout << " temporaries that the kills left in BACKUP: " << leftovers << "\n";
}

INSTANTIATE_TEST_SUITE_P(Archivers, CrashConsistencyTest, testing::ValuesIn(kArchiveFormats),
                         FormatName);

}  // namespace
