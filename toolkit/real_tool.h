// The real archivers behind our adapters: found on PATH past the adapter
// itself, run with no standard input and a bound on their run time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/tool.h"

// The first program called name on PATH that is neither this program nor
// one of the programs beside it, else the fallback.  Inside a run that an adapter of that name
// started, the fallback alone, so that two adapters can never start each other.
std::string FindRealTool(const std::string& name, const std::string& fallback);

struct ToolRun {
  std::string program;
  std::vector<std::string> args;         // after argv[0]
  int directory = -1;                    // its current directory, open; -1 for ours
  std::vector<std::string> environment;  // "NAME=value" sets, "NAME" removes
  int time_limit_seconds = 600;
  // For a tool that only reads and writes files: stopped once it and its
  // children have read and written nothing for this long (0: never).
  int stall_limit_seconds = 0;
  int output = -1;  // where its standard output and error go; -1 for ours
  int input = -1;   // its standard input; -1 for /dev/null
  int errors = -1;  // its standard error, when not with the output
};

// Runs the program with standard input from /dev/null and waits for it.
// status gets its exit status; a program killed by a signal, or past its
// time limit or its stall limit, or one that cannot be started, fails.
ToolError RunRealTool(const ToolRun& run, int& status);

// The same in two steps, for tools that run side by side (a pipeline):
// LaunchRealTool fails when the program cannot start, and the signal that
// ends our run stops it too.
ToolError LaunchRealTool(const ToolRun& run, pid_t& child);
struct ToolEnd {
  bool timed_out = false;  // killed at the deadline
  int signal = 0;          // the signal that ended it, else 0
  int status = 0;          // its exit status
  int lost = 0;            // the errno of a wait that lost the child, else 0
};

// Waits for a launched tool until the deadline, then kills it; fails when
// the wait lost the child, whose end is then unknown.  StopOnSignal(0)
// once it and any tool beside it have ended.
ToolError AwaitLaunchedTool(pid_t child, std::chrono::steady_clock::time_point deadline,
                            ToolEnd& end);

// How long a tool over files may read and write nothing: a minute;
// VAULTIX_TOOL_STALL_LIMIT (seconds) replaces it.
int StallLimit();

// Ten minutes, and a second more for every MiB the tool has to read;
// VAULTIX_TOOL_TIME_LIMIT (seconds) replaces it.
int TimeLimitFor(uint64_t bytes_to_read);
