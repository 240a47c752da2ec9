/*
 * Turns the arguments into a CommandLine through one option table, then tells whether an option
 * was given that the chosen subcommand does not own. Parsing has to come first: it collects the
 * group bits in line.given, and RefuseOptionsOutside compares those bits with the owned ones. Both
 * report the first problem they meet and stop there.
 */
#include "archives/cli/command_line.h"

#include <cstdlib>

namespace {

// An option is stored by exactly one of flag, text and count; text and
// count take the next argument as their value.
struct Option {
  const char* spelling;
  const char* short_spelling = nullptr;
  unsigned group = 0;  // 0: every subcommand's
  // Pointers to members, so that a constant table can name the field to fill in whichever
  // CommandLine is being parsed.
  bool CommandLine::*flag = nullptr;
  std::string CommandLine::*text = nullptr;
  // A function rather than a member pointer, because the counts go to places of different shape: a
  // field nested in rules, or the optional max_age.
  void (*count)(CommandLine& line, long count) = nullptr;
};

// A --keep rule's count, stored into its field of the rules.
template <auto RetentionRules::*rule>
void Keep(CommandLine& line, long count) {
  // The field is a template argument, so each instance is a plain function that fits
  // Option::count.
  line.rules.*rule = count;
}

// Entries without a group, --config and --help, add no bit to line.given, so they are never
// refused as foreign to a subcommand.
constexpr Option kOptions[] = {
    {.spelling = "--config", .text = &CommandLine::config},
    {.spelling = "--help", .short_spelling = "-h", .flag = &CommandLine::help},
    {.spelling = "--to", .group = kTo, .text = &CommandLine::to},
    {.spelling = "--keep-days", .group = kRules, .count = Keep<&RetentionRules::keep_days>},
    {.spelling = "--keep-last", .group = kRules, .count = Keep<&RetentionRules::keep_last>},
    {.spelling = "--keep-daily", .group = kRules, .count = Keep<&RetentionRules::keep_daily>},
    {.spelling = "--keep-weekly", .group = kRules, .count = Keep<&RetentionRules::keep_weekly>},
    {.spelling = "--keep-monthly", .group = kRules, .count = Keep<&RetentionRules::keep_monthly>},
    {.spelling = "--keep-yearly", .group = kRules, .count = Keep<&RetentionRules::keep_yearly>},
    {.spelling = "--recipients", .group = kSending, .text = &CommandLine::recipients},
    {.spelling = "--signing-key", .group = kSending, .text = &CommandLine::signing_key},
    {.spelling = "--check", .group = kSending, .flag = &CommandLine::check},
    {.spelling = "--verify-key", .group = kVerifyKey, .text = &CommandLine::verify_key},
    {.spelling = "--prune", .group = kPruneOption, .flag = &CommandLine::prune},
    {.spelling = "--from", .group = kFetching, .text = &CommandLine::from},
    {.spelling = "--identity", .group = kFetching, .text = &CommandLine::identity},
    {.spelling = "--into-backup", .group = kFetching, .flag = &CommandLine::into_backup},
    {.spelling = "--max-age",
     .group = kMaxAge,
     .count = [](CommandLine& line, long count) { line.max_age = count; }},
    {.spelling = "--prometheus", .group = kPrometheus, .flag = &CommandLine::prometheus},
    {.spelling = "--quiet", .group = kQuiet, .flag = &CommandLine::quiet},
    {.spelling = "--force", .group = kForce, .flag = &CommandLine::force},
    {.spelling = "--dry-run", .group = kDryRun, .flag = &CommandLine::dry_run},
};

// In OptionGroup's order, which is the order a line's refusals are found in.
struct GroupRefusal {
  OptionGroup group;
  const char* refused;
};

// With several foreign groups the first row decides the message: --quiet and --force given to list
// are reported as --quiet. A new group needs a row here, or its options would be accepted
// everywhere.
constexpr GroupRefusal kGroupRefusals[] = {
    {kQuiet, "--quiet belongs to verify"},
    {kMaxAge, "--max-age belongs to verify and status"},
    {kPrometheus, "--prometheus belongs to status"},
    {kTo, "--to belongs to extract, offsite and fetch"},
    {kSending, "--recipients, --signing-key and --check belong to offsite"},
    {kVerifyKey, "--verify-key belongs to offsite --check and fetch"},
    {kPruneOption, "--prune belongs to offsite"},
    {kFetching, "--from, --identity and --into-backup belong to fetch"},
    {kForce, "--force belongs to extract and restore"},
    {kDryRun, "--dry-run belongs to prune, restore and offsite --prune"},
    {kRules, "the --keep options belong to prune and offsite --prune"},
};

const Option* OptionSpelled(const std::string& argument) {
  for (const Option& option : kOptions) {
    // Compares the whole argument, so "--to=DIR" matches no entry and is then refused as an
    // unknown option.
    if (argument == option.spelling ||
        (option.short_spelling != nullptr && argument == option.short_spelling))
      return &option;
  }
  return nullptr;
}

std::optional<std::string> CountOf(const std::string& option, const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  // An empty text is tested by itself because strtol reads it as 0, and *end catches a tail, as in
  // "7d". A number too large for long needs no errno: strtol returns the largest or smallest long,
  // which the range test refuses.
  if (*text == '\0' || *end != '\0' || value < 0 || value > 1'000'000)
    return option + " takes a whole number of 0 or more, not \"" + text + "\"";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const Option* option = OptionSpelled(argument);
    if (option == nullptr) {
      // A lone "-" passes as an ordinary word; "--" is refused, as it has no meaning here as an
      // end of options.
      if (argument.size() > 1 && argument[0] == '-') return "unknown option " + argument;
      if (line.command.empty()) {
        line.command = argument;
      } else {
        line.operands.push_back(argument);
      }
      continue;
    }
    if (option->flag != nullptr) {
      line.*option->flag = true;
      line.given |= option->group;
      continue;
    }
    if (i + 1 == argc) return argument + " needs a value";
    // The next argument is the value whatever it looks like, even with a leading dash, and the
    // extra step keeps the loop from reading it again.
    const char* value = argv[++i];
    if (option->text != nullptr) {
      line.*option->text = value;
      if (*value != '\0') line.given |= option->group;
      continue;
    }
    long count = 0;
    if (std::optional<std::string> wrong = CountOf(argument, value, count)) return wrong;
    option->count(line, count);
    line.given |= option->group;
  }
  return std::nullopt;
}

std::optional<std::string> RefuseOptionsOutside(const CommandLine& line, const Owned (&owns)[2]) {
  unsigned owned = 0;
  for (const Owned& entry : owns) {
    // Example: offsite owns --dry-run through its with_prune entry, so without --prune that bit
    // stays out of owned and the option is refused.
    if (!entry.with_prune || line.prune) owned |= entry.options;
  }
  for (const GroupRefusal& refusal : kGroupRefusals) {
    if (line.Gave(refusal.group) && (owned & refusal.group) == 0) return refusal.refused;
  }
  return std::nullopt;
}
