// Runs one command line COUNT times through RunCommand, between progress
// lines as the archive run prints them, and writes to RESULT the mean
// milliseconds a command took, of the clock and of CPU time (user and system,
// this process and the commands).  On a terminal the console is in screen
// mode and lends every command a terminal of its own; otherwise it streams.
//
//   command_cost RESULT COUNT LINE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "system/command_runner.h"

namespace {

double CpuMilliseconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      total += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: command_cost RESULT COUNT LINE\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  StartConsole();
  ClearScreen();
  SetViewport(11, 19);
  const double cpu_start = CpuMilliseconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    PrintLine("             Now archiving one more file");
    RunCommand(argv[3]);
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  const double cpu_spent = CpuMilliseconds() - cpu_start;
  ExitConsole();
  FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 1;
  std::fprintf(result, "%.4f %.4f\n", spent.count() / count, cpu_spent / count);
  return std::fclose(result) == 0 ? 0 : 1;
}
