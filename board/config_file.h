// vaultix.cfg: thirteen entries, separated by line ends or commas, each
// optionally in double quotes; a Ctrl-Z ends the file.
#pragma once

#include <string>

#include "board/configuration.h"

// The bytes that ReadEntry takes entries from: an open file read through a
// buffer, or bytes held in memory (fd -1).
struct ConfigInput {
  int fd = -1;
  std::string buffer;  // bytes read and not yet taken start at next
  size_t next = 0;
  bool file_ended = false;
  // For the reasons: the file and its host path ("the bytes" for bytes held
  // in memory); the entries read so far; a line feed seen without the
  // carriage return that would end an entry.
  std::string named = "the bytes";
  int entries_read = 0;
  bool bare_line_feed = false;
  BoardError error;  // the first failure; nothing more is read after it
};

ConfigInput ConfigInputOf(std::string bytes);

// The next entry.  Error 62 when the file ends before an entry begins, 5 for
// an entry past the length of a text value; 70 or 75 for a failing read.
BoardError ReadEntry(ConfigInput& input, std::string& entry);

// Reads the thirteen entries of path, or, when path is empty, of vaultix.cfg
// in the current directory or a file whose name matches it ignoring case
// when there is none by that exact name.
// The file counts only when only the board's owner or root could have
// written it: error 70 otherwise.
BoardError ReadConfiguration(const std::string& path, Configuration& config);

// Root on a board that another user owns becomes that user, before anything
// of the board is opened; error 70 when that fails.
BoardError TakeOnBoardOwner(const std::string& board_dir);
