// The steps every adapter over a real archiver takes: the command checked,
// each file to add opened so that nobody else can change it and placed in
// a private directory, the real tool run there on a copy of the old
// archive, its format's test passed over the new one, its members checked
// against the old archive and the files given, and only then the new
// archive renamed over the old.  What differs between the formats is
// data and two small callbacks.
#pragma once

#include <string>
#include <vector>

#include "formats/stored_members.h"
#include "toolkit/real_tool.h"
#include "toolkit/tool.h"

struct AdapterCommand {
  std::string command;                // in small letters
  bool adds = false;                  // a, u or f
  bool deletes = false;               // d
  std::string archive;                // absolute host path, with the extension
  std::vector<std::string> switches;  // passed on, for a format that takes them
  std::vector<std::string> files;     // absolute host paths; names as given for d
};

struct ArchiverAdapter {
  ToolInfo tool;                // our program's name, synopsis and --help
  const char* commands;         // "a, u, f, d, l, v or t"
  const char* extension;        // ".ARJ"
  const char* holder;           // "an ARJ archive", for a file too large for it
  bool takes_d = false;         // d removes the named members
  bool takes_switches = false;  // "-X" passed to the real tool, else refused
  bool reads_members = false;   // l, v and t take member names after the archive
  const char* real;             // "arj": found on PATH past ourselves
  const char* real_fallback;    // "/usr/bin/arj"
  // The real tool's words before the archive, and its environment.
  void (*words)(const AdapterCommand& command, ToolRun& run);
  // Where a file to add is placed in the private directory, relative to it
  // ("members/USERS"); fails for a file the format cannot store.
  ToolError (*placed_as)(const std::string& path, std::string& placed);
  // The run of the format's test over the new archive, named copy_name in
  // the private directory, after update ran there.
  ToolRun (*test)(const ToolRun& update, const std::string& copy_name);
  // Our own reader of the format and its CRC, for the check that the new
  // archive holds what the old one held and what was given.
  MemberReader read_members;
  MemberChecksum checksum;
};

// Runs the command line as the real tool would, for the adapter's format.
// status gets the real tool's exit status.
ToolError RunAdapter(const ArchiverAdapter& adapter, const std::vector<std::string>& arguments,
                     int& status);
