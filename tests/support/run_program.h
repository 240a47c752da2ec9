// Runs the built programs as a user would: in a directory of the test's own,
// with standard output to a file (stream mode) and no terminal.
#pragma once

#include <string>
#include <vector>

// Path of a built program (vaultix, vaultix-cmd, dupekit, ...), from the
// directory CTest passes in VAULTIX_BIN.
std::string ProgramPath(const std::string& name);

struct ProgramResult {
  int exit_status = -1;  // 128 + signal number when killed by a signal
  std::string output;    // everything written to standard output
  std::string errors;    // everything written to standard error
};

struct ProgramRun {
  std::string program;            // path
  std::vector<std::string> args;  // after argv[0]
  std::string directory;          // current directory of the process
  // Environment changes over the test's own: "NAME=value" sets, "NAME" alone
  // removes.  COMSPEC is removed unless set here.
  std::vector<std::string> env;
  std::string input;  // standard input; /dev/null when empty
  // Where standard output goes, for a test that watches it while the program
  // runs; a scratch file when empty.
  std::string output_file;
  int timeout_seconds = 60;
};

// Runs to the end, stdout to a file, no controlling terminal.
ProgramResult RunProgram(const ProgramRun& run);

// Writes an executable /bin/sh script that appends its argv[2] (the command
// line after "/C"), followed by a line feed, to LOG, then hands the line to
// the real command interpreter (vaultix-cmd) so the command is carried out.
// Returns the script's path; use it as COMSPEC.
// With carry_out false the script only records and exits 0.
std::string WriteRecordingInterpreter(const std::string& directory, const std::string& log,
                                      bool carry_out = true);
// The lines a recording interpreter wrote, one per command.
std::vector<std::string> RecordedLines(const std::string& log);

// The moment every program a test starts takes for now, through the clock
// seam: the local time when the test first asks, taken once, so that no
// run of the test straddles midnight and the dates it expects are the
// runs' own.  A run that wants the real clock removes VAULTIX_CLOCK.
const std::string& PinnedClock();
// The pinned moment as local time.
struct tm PinnedLocalTime();

// The environment for a child: the test's own with the run's changes, and
// the pinned clock.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes);
// ASAN_OPTIONS as the test's own, with LeakSanitizer off, for a program run
// under ptrace (strace): LeakSanitizer cannot work there; the other
// sanitizers still can.
std::string AsanOptionsWithoutLeakCheck();
// Waits for the child, killing it after timeout_seconds; 128 + signal if killed.
int WaitForExit(int pid, int timeout_seconds);

// The thirteen entries joined by CR LF, each line ended by CR LF.
std::string ConfigText(const std::vector<std::string>& entries);
