// Why the run refused something, for the operator: one line each on
// standard error, "vaultix: " and the reason.  While a terminal shows the
// screen, a line there would break it up: the notes are kept and written
// once the console has been put back at exit.  Elsewhere they go out at
// once.
#pragma once

#include <string_view>

// reason names the file or directory and the host path it became.
void AddFailureNote(std::string_view reason);

// Writes the notes kept so far; runs by itself at exit.
void FlushFailureNotes();

// For the programs that read vaultix.cfg without running a backup: the notes
// carry their own name, and a run-time error stop adds no report of its own:
// its number and text go on the line of the reason it stopped for, and it
// exits with stop_status (0: the error number).
void ReportStopsAs(std::string_view program, int stop_status = 0);
// The stop in that form, which does not return; for a backup run it
// returns at once.
void StopInOneLineWhenAsked(int error, std::string_view message);
