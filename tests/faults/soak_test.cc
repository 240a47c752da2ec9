// A thousand archive runs, one after another, into one event log: the log
// ends up as exactly one record a run, in time order, and nothing else.
// The commands are carried out by a stand-in interpreter that starts no
// tool, so that the thousand runs take seconds; with VAULTIX_SOAK_TOOLS=real
// they go through the real interpreter and tools into one day's archive,
// which then holds the last run's data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// VAULTIX_SOAK_RUNS sets another number, for a longer soak.
constexpr int kDefaultRuns = 1000;

bool WithRealTools() {
  const char* text = std::getenv("VAULTIX_SOAK_TOOLS");
  return text != nullptr && std::string(text) == "real";
}

int Runs() {
  const char* text = std::getenv("VAULTIX_SOAK_RUNS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kDefaultRuns;
}

// Local time as a record's moment, "yyyy-mm-dd hh:mm:ss".
std::string MomentOf(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Today's mm-dd-yy by the real clock.
std::string RealDateStamp() {
  const std::string moment = MomentOf(time(nullptr));
  return moment.substr(5, 5) + "-" + moment.substr(2, 2);
}

off_t SizeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

TEST(SoakTest, AThousandRunsLeaveAThousandRecordsInOrder) {
  const int runs = Runs();
  const bool real_tools = WithRealTools();
  Board board("ZIP");
  // Without COMSPEC the interpreter beside the program runs the lines.
  ProgramRun run = board.Run({"NODISPLAY"}, real_tools ? "" : VAULTIX_STAND_IN);
  // The real clock: its records' moments must follow it, across midnight too.
  run.env.push_back("VAULTIX_CLOCK");
  const std::string log_path = board.dir / "EVENTLOG.TXT";
  const std::string first_stamp = RealDateStamp();
  const std::string first_moment = MomentOf(time(nullptr));

  std::vector<double> seconds;
  const auto soak_start = std::chrono::steady_clock::now();
  for (int i = 1; i <= runs; ++i) {
    WriteGeneration(board, i);
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult result = RunProgram(run);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(result.exit_status, 0) << "run " << i << "\n" << result.output;
    ASSERT_EQ(SizeOf(log_path), static_cast<off_t>(i * kEventLogRecordSize)) << "run " << i;
  }
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - soak_start).count();
  // The time text is rounded to the nearest second.
  const std::string last_moment = MomentOf(time(nullptr) + 1);

  const std::string log = ReadFile(log_path);
  EXPECT_EQ(log.size(), static_cast<size_t>(runs) * kEventLogRecordSize);
  EXPECT_EQ(EventLogProblem(log), "");
  const std::vector<std::string> moments = RecordMoments(log);
  ASSERT_EQ(moments.size(), static_cast<size_t>(runs));
  EXPECT_TRUE(std::is_sorted(moments.begin(), moments.end()));
  EXPECT_GE(moments.front(), first_moment);
  EXPECT_LE(moments.back(), last_moment);

  // One archive, or two when the soak ran past midnight; nothing else.
  const std::string last_stamp = RealDateStamp();
  for (const std::string& name : NamesIn(board.dir / "BACKUP")) {
    EXPECT_TRUE(real_tools && (name == first_stamp + ".ZIP" || name == last_stamp + ".ZIP"))
        << "left in BACKUP: " << name;
  }
  if (real_tools) {
    const std::string archive = DaysArchive(board, kArchiveFormats[0], last_stamp);
    EXPECT_EQ(ArchiveTestFailure(kArchiveFormats[0], archive), "");
    std::array<int, 10> last_generation;
    last_generation.fill(runs);
    EXPECT_EQ(ArchivedGenerations(kArchiveFormats[0], archive), last_generation);
  }

  std::sort(seconds.begin(), seconds.end());
  std::cout << runs << (real_tools ? " runs with the real tools" : " runs") << " in " << total
            << " s; per run: mean " << 1000 * total / runs << " ms, median "
            << 1000 * seconds[seconds.size() / 2] << " ms, 99th percentile "
            << 1000 * seconds[seconds.size() * 99 / 100] << " ms, longest " << 1000 * seconds.back()
            << " ms\n";
}

}  // namespace
