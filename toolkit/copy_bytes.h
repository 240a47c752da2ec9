// Every byte of one open file copied to another, for the tools and for
// vaultix-archive's unpacking alike.
#pragma once

#include <string>

#include "toolkit/tool.h"

// Copies every byte from one open file to another.
ToolError CopyAllBytes(int from, int to, const std::string& from_path, const std::string& to_path);
