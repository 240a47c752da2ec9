// What arj and nomarch say about each member as they unpack an archive:
// one line a member, its name and whether it came out whole.
#pragma once

#include <string>
#include <vector>

struct ToolVerdict {
  std::string name;
  bool intact = false;
  std::string said;  // the tool's words for it, e.g. "CRC error!"
};

// arj e -i: "Extracting NAME   OK" (or "CRC error!", ...).
std::vector<ToolVerdict> ArjVerdicts(const std::string& output);
// nomarch: "NAME<tab>ok" (or "test failed, bad CRC", ...).
std::vector<ToolVerdict> NomarchVerdicts(const std::string& output);
