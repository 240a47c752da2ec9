// The least adapter over Debian's arj: the archive found whatever the case
// of its name, bare names stored, no ARJ_SW, no questions, no progress
// indicator, and an update that leaves the old archive or the new one.
#pragma once

#include <string>
#include <vector>

#include "toolkit/tool.h"

// Runs "arj COMMAND ..." as arj would, for the commands a, u, f and d
// (updates) and l, v and t (reads).  Returns arj's exit status.
ToolError RunArj(const std::vector<std::string>& arguments, int& status);
