// Where programs are: this one's own place, and the directories of PATH.
#pragma once

#include <string>
#include <vector>

// This program's path, from /proc/self/exe; empty when it cannot be read.
std::string OwnProgramPath();
// The directory that holds it; empty when unknown.
std::string OwnProgramDirectory();

// The absolute directories of PATH, in order; empty and relative entries,
// which would stand for the current directory, are left out.
std::vector<std::string> PathDirectories();
