// The adapter over Debian's arc that writes PAK (ARC-format) archives: it
// names each stored file in eight plus three itself, so that arc asks no
// question, refuses what arc would get wrong, and updates the archive so
// that the old one or the new one is left.
#pragma once

#include <string>
#include <vector>

#include "toolkit/tool.h"

// The name a file is stored under: its DOS name of eight plus three;
// empty when it has none.
std::string StoredNameOf(const std::string& path);

// Runs "pak COMMAND ARCHIVE [FILE...]" for the commands a, u and f
// (updates) and l, v and t (reads).  Returns arc's exit status.
ToolError RunPak(const std::vector<std::string>& arguments, int& status);
