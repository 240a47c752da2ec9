// One DOS command line taken apart: blanks separate words, and "> FILE",
// ">> FILE" and "< FILE" redirect wherever they stand.  No other character
// means anything, so quotes, ";", "&&" or "$(...)" stay plain text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
  std::vector<std::string> words;  // the command, then its arguments
  std::string input;               // of "< FILE"; empty for none
  std::string output;              // of "> FILE" or ">> FILE"; empty for none
  bool append = false;             // ">>"
  bool syntax_error = false;       // a redirection that names no file
};

CommandLine ParseCommandLine(std::string_view line);

// The null device, named NUL in any case.
bool IsNullDevice(std::string_view name);
