// Running one of an item's lines with what its tools write to standard
// error kept off the screen: the interpreter gets a private file as its
// standard error, read back once the line has ended.
#pragma once

#include <string>
#include <string_view>

struct LineRun {
  int status = 0;      // the interpreter's exit status
  std::string errors;  // what the tools wrote to standard error, as one line
};

// RunCommand with the tools' standard error kept.  Without a private file
// to keep it in, they write to ours as before and errors stays empty.
LineRun RunItemLine(std::string_view line);

// Text that a tool wrote, made one plain line: line ends become "; ",
// control characters "?", and a long text is cut.
std::string OneLine(std::string_view text);
