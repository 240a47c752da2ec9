// What stopped a subcommand's work, in the board library's shape, carried
// back to main: main alone writes the reason and ends with the status.
#pragma once

#include <source_location>
#include <string>

#include "board/configuration.h"
#include "host/place_file.h"
#include "toolkit/tool.h"

// Exit statuses besides 0; a vaultix.cfg that cannot be read ends with the
// backup run's error number instead.
inline constexpr int kFoundProblem = 1;  // damaged, incomplete, refused or failed
inline constexpr int kUsageError = 2;

struct ArchiveError {
  int status = 0;  // the exit status it ends with; 0: no error
  std::string reason;
  std::string hint;  // a second line that may help ("hint: ..."), or empty
  std::source_location where;
  explicit operator bool() const { return status != 0; }
};

ArchiveError Failure(std::string reason, int status = kFoundProblem,
                     std::source_location where = std::source_location::current());
// The board's reason with its error number and the backup run's message for
// it, ending with that number.
ArchiveError FailureOf(const BoardError& error);
// A failure of the tools' framework below (running a real tool, copying
// bytes), with its reason and status.
ArchiveError FailureOf(const ToolError& error,
                       std::source_location where = std::source_location::current());

// "WHAT cannot be read: ERRNO'S TEXT", with "by USER" before the colon once
// the program works as the board's owner, whose rights then were lacking.
std::string CannotBeRead(const std::string& what);

// What a subcommand says of each step of putting a file in place; the
// reason ends with the step's error.
struct PlaceWords {
  std::string sync_file;
  std::string close_file;
  std::string rename;
  std::string sync_directory;
};
std::string PlaceFailureText(const PlaceFailure& failure, const PlaceWords& words);

// The reason and the hint under it, as the program writes them.
std::string TextOf(const ArchiveError& error);

// How a subcommand ended: its exit status, or what stopped it.
struct CommandEnd {
  CommandEnd(int exit_status) : status(exit_status) {}
  CommandEnd(ArchiveError stopped) : status(stopped.status), error(std::move(stopped)) {}
  int status = 0;
  ArchiveError error;
};
