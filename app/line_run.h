// Running one of an item's lines with the reason for a failure kept: the
// commands get a private file as the reason channel of our tools, and in
// stream mode as their standard error too; it is read back once the line
// has ended.
#pragma once

#include <string>
#include <string_view>

struct LineRun {
  int status = 0;      // the interpreter's exit status
  std::string errors;  // the reasons the tools gave, as one line
  // On the screen, the end of what a failed line's commands showed on their
  // terminal, as one line; empty in stream mode, where errors has it.
  std::string shown;
};

// RunCommand with the reasons kept.  Without a private file to keep them
// in, the tools write to their standard error and errors stays empty.
LineRun RunItemLine(std::string_view line);

// Text that a tool wrote, made one plain line: line ends become "; ",
// control characters "?", and a long text is cut.
std::string OneLine(std::string_view text);
