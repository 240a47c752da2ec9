// vaultix-archive's subcommands, one table: each one's usage and help, the
// options it owns, what it refuses before the board is read, and its run.
#pragma once

#include <string>

#include "archives/cli/command_line.h"
#include "archives/common/archive_error.h"
#include "archives/common/board.h"

struct Subcommand {
  const char* name;
  const char* usage;        // its lines of the program's usage, after the program's name
  const char* synopsis;     // after "vaultix-archive [--config FILE] ", for its --help
  const char* description;  // for its --help
  Owned owns[2];
  // What the command line must hold besides, before the board is read.
  ArchiveError (*refuse)(const CommandLine& line);
  // status reads only: no waiting for a run, and a backup directory that
  // cannot be opened is its answer.
  bool holds_backup;
  CommandEnd (*run)(const CommandLine& line, const Board& board, const std::string& missing);
};

// The subcommand of that name, or null.
const Subcommand* SubcommandNamed(const std::string& name);
// The options given that it does not own, then its own rules.
ArchiveError RefuseLine(const CommandLine& line, const Subcommand& subcommand);
// Its --help: the synopsis, then what it does.
std::string HelpOf(const Subcommand& subcommand);

// The program's usage: each subcommand's forms in the table's order.
const std::string& Usage();
// A wrong command line: the reason, the usage under it, exit status 2.
ArchiveError UsageError(const std::string& reason);
