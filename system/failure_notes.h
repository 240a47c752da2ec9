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
