// vaultix.cfg: thirteen entries, separated by line ends or commas, each
// optionally in double quotes; a Ctrl-Z ends the file.
#pragma once

#include <string>

#include "app/run_values.h"

inline constexpr const char* kConfigFileName = "vaultix.cfg";

// The bytes that ReadEntry takes entries from: an open file read through a
// buffer, or bytes held in memory (fd -1).
struct ConfigInput {
  int fd = -1;
  std::string buffer;  // bytes read and not yet taken start at next
  size_t next = 0;
  bool file_ended = false;
  // For the reasons of a stop: the file and its host path, empty for bytes
  // held in memory; the entries read so far; a line feed seen without the
  // carriage return that would end an entry.
  std::string named;
  int entries_read = 0;
  bool bare_line_feed = false;
};

ConfigInput ConfigInputOf(std::string bytes);

// The next entry.  Stops the run with error 62 when the file ends before an
// entry begins, and with error 5 for an entry past the length of a text
// value.  A failing read stops it with 70 or 75.
std::string ReadEntry(ConfigInput& input);

// Reads vaultix.cfg from the current directory, or a file whose name
// matches it ignoring case when there is none by that exact name.  Returns
// only with all thirteen entries.
Configuration LoadConfiguration();
// The same for a file the operator named, with the same checks.
Configuration LoadConfigurationFrom(const std::string& path);

// Root on a board that another user owns becomes that user, before anything
// of the board is opened; stops the run with error 70 when that fails.
void TakeOnBoardOwner(const std::string& board_dir);
