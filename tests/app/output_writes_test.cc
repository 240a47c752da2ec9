// How many writes vaultix's own output takes, stream and screen alike,
// watched with strace on the real program: the bytes are the other tests'
// business, these look at how they are cut up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_capture.h"

namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// strace prints "PID write(FD, "\xHH...", N) = N" with -xx: every byte in hex.
std::vector<std::string> OwnWritesTo(const std::string& trace_path, int fd) {
  std::ifstream trace(trace_path);
  std::vector<std::string> writes;
  std::string line;
  std::string own_pid;
  const std::string call = " write(" + std::to_string(fd) + ", \"";
  while (std::getline(trace, line)) {
    const std::string pid = line.substr(0, line.find(' '));
    if (own_pid.empty()) own_pid = pid;  // the first process is vaultix
    const size_t at = line.find(call);
    if (pid != own_pid || at == std::string::npos) continue;
    std::string bytes;
    for (size_t i = at + call.size(); i + 3 < line.size() && line[i] == '\\'; i += 4) {
      bytes += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
    }
    writes.push_back(bytes);
  }
  return writes;
}

ProgramRun Traced(ProgramRun run, const std::string& trace_path) {
  std::vector<std::string> args = {"-f", "-qq",     "-e", "trace=write", "-xx",
                                   "-s", "1000000", "-o", trace_path,    run.program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.program = kStrace;
  run.args = args;
  run.env.push_back("ASAN_OPTIONS=" + AsanOptionsWithoutLeakCheck());
  return run;
}

class OutputWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }
  void Report(const std::string& name, size_t writes, size_t commands) {
    RecordProperty(name, static_cast<int>(writes));
    std::printf("%s: %zu writes for %zu commands\n", name.c_str(), writes, commands);
  }
  Board board{"ZIP"};
  std::string trace = board.dir / "trace";
};

// A byte at a time was thousands of writes: now one for each time the bytes
// must be out, before each command and at the end.
TEST_F(OutputWritesTest, TheStreamGoesOutOnceBeforeEachCommand) {
  const ProgramResult result = RunProgram(Traced(board.Run({}, board.Interpreter()), trace));
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  const std::vector<std::string> writes = OwnWritesTo(trace, 1);
  const size_t commands = board.Lines().size();
  ASSERT_EQ(commands, 30u);
  std::string joined;
  for (const std::string& bytes : writes) joined += bytes;
  EXPECT_EQ(joined, result.output) << "the trace sees all of the stream";
  Report("stream_writes", writes.size(), commands);
  EXPECT_LE(writes.size(), commands + 15);
}

// The error report, some 60 characters, in a handful of writes too.
TEST_F(OutputWritesTest, AnErrorStopsReportGoesOutWhole) {
  unlink((board.dir / "vaultix.cfg").c_str());
  const ProgramResult result = RunProgram(Traced(board.Run({}, board.Interpreter()), trace));
  ASSERT_EQ(result.exit_status, 53) << result.errors;
  const std::vector<std::string> writes = OwnWritesTo(trace, 1);
  Report("error_stop_writes", writes.size(), 0);
  EXPECT_LE(writes.size(), 10u);
}

// The screen: the banner with the clear before it, and the frame, each
// reach the terminal in one write, and a clear is an erase, not 2,000 blanks.
TEST_F(OutputWritesTest, TheScreenGoesOutInOneWriteForEachPieceDrawn) {
  TerminalSession session(Traced(board.Run({}, board.Interpreter()), trace));
  ASSERT_EQ(session.Finish(), 0);
  const std::vector<std::string> writes = OwnWritesTo(trace, 1);
  const size_t commands = board.Lines().size();
  Report("screen_writes", writes.size(), commands);

  size_t banner = writes.size();
  size_t frame = writes.size();
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].find("Vaultix v1.00") != std::string::npos) banner = i;
    // The double line: 75 above the caption, 75 below it, 78 under the band.
    if (Count(writes[i], "\xE2\x95\x90") == 75 + 75 + 78) frame = i;
  }
  ASSERT_LT(banner, writes.size()) << "the banner came in pieces";
  EXPECT_NE(writes[banner].find("\x1b[H\x1b[J"), std::string::npos);
  EXPECT_LT(writes[banner].size(), 1000u) << "the clear was sent as blanks";
  EXPECT_LT(frame, writes.size()) << "the frame came in pieces";
  // The hand-over and the taking back cost a write each, a progress line one.
  EXPECT_LE(writes.size(), 4 * commands + 10);
}

}  // namespace
