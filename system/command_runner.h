// Hands one command line to the system's command interpreter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMaxCommandLineLength = 124;

// Runs "/C" and the line through the interpreter, lending it the screen, and
// returns once it has ended, with its exit status (128 + the signal number
// when a signal ended it).  Stops the run with error 5 for a line longer
// than kMaxCommandLineLength or an interpreter that cannot be started, with
// error 7 when the system lacks the memory to start it.
int RunCommand(std::string_view line);

// The interpreter's host path: the first environment entry that begins
// "COMSPEC=", else \COMMAND.COM on the current drive, else vaultix-cmd beside
// this program; empty when none of them exists.  A file named by the first
// two that this host cannot run (a DOS program, or one without execute
// permission) is passed over for vaultix-cmd, with a failure note naming it.
std::string InterpreterPath();

// Why a run could not start the interpreter at path, as an errno (ENOENT
// for an empty path), 0 when it can: the run stops on it before starting
// anything, and --check gives the same verdict.
int InterpreterStartFailure(const std::string& path);

// The descriptor that every later command gets as its standard error, so
// that what it says can be read afterwards; -1 gives them ours (stream
// mode) or their terminal.  The descriptor stays the caller's.
void SendCommandErrorsTo(int fd);
