// vaultix-archive's command line: what it holds, read through one table of
// the options, and which subcommands own the options given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/retention/retention.h"

// The options a subcommand may own (--config and --help belong to all),
// each group refused as a whole outside its owners.
enum OptionGroup : unsigned {
  kQuiet = 1 << 0,
  kMaxAge = 1 << 1,
  kPrometheus = 1 << 2,
  kTo = 1 << 3,
  kSending = 1 << 4,  // --recipients, --signing-key, --check
  kVerifyKey = 1 << 5,
  kPruneOption = 1 << 6,
  kFetching = 1 << 7,  // --from, --identity, --into-backup
  kForce = 1 << 8,
  kDryRun = 1 << 9,
  kRules = 1 << 10,
};

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::string config, to, recipients, from, identity, signing_key, verify_key;
  RetentionRules rules;
  std::optional<long> max_age;
  bool quiet = false, force = false, dry_run = false, help = false, prometheus = false;
  bool prune = false, into_backup = false, check = false;
  // The groups of the options given; one given an empty value ("--to ''")
  // counts as not given, as the subcommands read an empty value as none.
  unsigned given = 0;
  bool Gave(OptionGroup group) const { return (given & group) != 0; }
};

// Options a subcommand owns; some only with --prune given too.
struct Owned {
  unsigned options = 0;
  bool with_prune = false;
};

// Each returns why the command line is wrong, for the usage under it, or
// nothing when it is right.
std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& line);
// The first group given (in OptionGroup's order) that neither entry owns.
std::optional<std::string> RefuseOptionsOutside(const CommandLine& line, const Owned (&owns)[2]);
