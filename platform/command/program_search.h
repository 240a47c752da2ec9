// Where an external command is found: the interpreter's own directory, then
// the absolute directories on PATH.  Never the current directory, so that a
// file planted in a board's directory cannot be run by its name.
#pragma once

#include <string>

#include "toolkit/tool.h"

// The program that the command word names, matched ignoring case; empty
// when there is none.  A word with a path in it names nothing; a word that
// matches two names in one directory fails.
ToolError FindProgram(const std::string& word, std::string& program);
