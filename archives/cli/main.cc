// vaultix-archive: the backup run's dated archives over time, listed,
// verified, extracted, restored and pruned, sent off the machine and
// fetched back, and their state for a monitoring check.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/archive_dates.h"
#include "archives/disk/disk_commands.h"
#include "archives/remote/remote_commands.h"
#include "archives/retention/prune_command.h"
#include "archives/retention/retention.h"
#include "host/pty_relay.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kSummary[] =
    "Works on the dated archives (mm-dd-yy) that vaultix leaves in the backup\n"
    "directory of the vaultix.cfg in the current directory (or FILE):\n"
    "  list     each archive, newest first, with its format, size and its own test\n"
    "  verify   the archive of DATE (the newest by default) against the live files\n"
    "  status   one line: the newest whole archive, its age, the last record\n"
    "  extract  members with their stored times into DIR\n"
    "  restore  members back under the board's names, as the files they replace\n"
    "  prune    removes the archives no --keep rule keeps; the newest always stays\n"
    "  offsite  sends the archives a remote lacks, encrypted, through rclone and age\n"
    "  fetch    a remote's copy back, decrypted and tested\n"
    "Exit status: 0 done; 1 an archive is damaged or incomplete, or the work failed\n"
    "(the reason is on standard error); 2 a wrong command line; a vaultix.cfg that\n"
    "cannot be read ends with vaultix's own error number (see vaultix(1)).\n"
    "Started by root on a board that another user owns (the owner of the directory\n"
    "of the configuration), it works as that user, as vaultix does.";

constexpr const char* kRuleOptions[] = {"--keep-days",   "--keep-last",    "--keep-daily",
                                        "--keep-weekly", "--keep-monthly", "--keep-yearly"};

// A nightly run, and two hours for one that ran late.
constexpr long kStatusMaxAgeHours = 26;

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::string config, to, recipients, from, identity, signing_key, verify_key;
  RetentionRules rules;
  bool any_rule = false;
  std::optional<long> max_age;
  bool quiet = false, force = false, dry_run = false, help = false, prometheus = false;
  bool prune = false, into_backup = false, check = false;
};

// The options a subcommand may own (--config belongs to all), each group
// named as a refusal names it.
enum Option : unsigned {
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

struct OptionGroup {
  Option option;
  const char* refused;  // the refusal outside its owners
  bool (*given)(const CommandLine& line);
};

constexpr OptionGroup kOptionGroups[] = {
    {kQuiet, "--quiet belongs to verify", [](const CommandLine& l) { return l.quiet; }},
    {kMaxAge, "--max-age belongs to verify and status",
     [](const CommandLine& l) { return l.max_age.has_value(); }},
    {kPrometheus, "--prometheus belongs to status",
     [](const CommandLine& l) { return l.prometheus; }},
    {kTo, "--to belongs to extract, offsite and fetch",
     [](const CommandLine& l) { return !l.to.empty(); }},
    {kSending, "--recipients, --signing-key and --check belong to offsite",
     [](const CommandLine& l) {
       return !l.recipients.empty() || !l.signing_key.empty() || l.check;
     }},
    {kVerifyKey, "--verify-key belongs to offsite --check and fetch",
     [](const CommandLine& l) { return !l.verify_key.empty(); }},
    {kPruneOption, "--prune belongs to offsite", [](const CommandLine& l) { return l.prune; }},
    {kFetching, "--from, --identity and --into-backup belong to fetch",
     [](const CommandLine& l) { return !l.from.empty() || !l.identity.empty() || l.into_backup; }},
    {kForce, "--force belongs to extract and restore",
     [](const CommandLine& l) { return l.force; }},
    {kDryRun, "--dry-run belongs to prune, restore and offsite --prune",
     [](const CommandLine& l) { return l.dry_run; }},
    {kRules, "the --keep options belong to prune and offsite --prune",
     [](const CommandLine& l) { return l.any_rule; }},
};

// Options a subcommand owns; some only with --prune given too.
struct Owned {
  unsigned options = 0;
  bool with_prune = false;
};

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

ArchiveError UsageError(const std::string& reason);

ArchiveError DateOperand(const Board& board, const std::string& text, ArchiveDate& date) {
  auto parsed = DateOfStamp(text);
  if (!parsed) parsed = DateOfArchiveName(text, board.extension);
  if (!parsed)
    return UsageError("\"" + text + "\" is no date mm-dd-yy (nor a dated archive's name)");
  date = *parsed;
  return {};
}

ArchiveError NoOperands(const CommandLine& line) {
  if (!line.operands.empty()) return UsageError(line.command + " takes no operands");
  return {};
}

ArchiveError Nothing(const CommandLine&) {
  return {};
}

ArchiveError RefusePrune(const CommandLine& line) {
  if (!line.any_rule) {
    return UsageError(
        "prune needs a rule: --keep-days, --keep-last, --keep-daily, --keep-weekly,\n"
        "--keep-monthly or --keep-yearly");
  }
  return {};
}

ArchiveError RefuseOffsite(const CommandLine& line) {
  if (line.prune && !line.any_rule) return UsageError("offsite --prune needs a --keep rule");
  const bool sends = !line.check && !line.dry_run;
  if (line.to.empty()) return UsageError("offsite needs --to REMOTE:PATH");
  if (sends && (line.recipients.empty() || line.signing_key.empty()))
    return UsageError("offsite needs --recipients FILE and --signing-key KEY");
  if (line.check && (line.verify_key.empty() || line.prune || line.dry_run ||
                     !line.recipients.empty() || !line.signing_key.empty()))
    return UsageError("offsite --check takes --to REMOTE:PATH and --verify-key KEY.pub alone");
  if (!line.check && !line.verify_key.empty())
    return UsageError("--verify-key belongs to offsite --check and fetch");
  return {};
}

ArchiveError RefuseFetch(const CommandLine& line) {
  if (line.into_backup && !line.to.empty())
    return UsageError("fetch takes --to DIR or --into-backup, not both");
  if (line.from.empty() || line.identity.empty() || line.verify_key.empty())
    return UsageError(
        "fetch needs --from REMOTE:PATH, --identity KEYFILE and --verify-key KEY.pub");
  return {};
}

CommandEnd RunList(const CommandLine& line, const Board& board, const std::string&) {
  if (ArchiveError error = NoOperands(line)) return error;
  return ListArchives(board);
}

CommandEnd RunVerify(const CommandLine& line, const Board& board, const std::string&) {
  const bool dated = board.archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (operands.size() > (dated ? 1u : 0u)) {
    return UsageError(dated ? "verify takes one DATE at most"
                            : "with the archiver NONE there is no DATE");
  }
  // The age is the newest backup's: a DATE names an older one on purpose.
  if (!operands.empty() && line.max_age) return UsageError("--max-age checks the newest: no DATE");
  std::optional<ArchiveDate> date;
  if (!operands.empty()) {
    date.emplace();
    if (ArchiveError error = DateOperand(board, operands[0], *date)) return error;
  }
  return VerifyArchive(board, date, line.quiet, line.max_age);
}

CommandEnd RunStatus(const CommandLine& line, const Board& board, const std::string& missing) {
  return ShowStatus(board, line.max_age.value_or(kStatusMaxAgeHours), line.prometheus, missing);
}

// extract and restore: with NONE the copies have no date, and every
// operand is a name.
ArchiveError DateAndNames(const CommandLine& line, const Board& board,
                          std::optional<ArchiveDate>& date, std::vector<std::string>& names) {
  const bool dated = board.archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (dated && operands.empty()) return UsageError(line.command + " needs the DATE of an archive");
  if (!dated && !operands.empty() && DateOfStamp(operands[0]))
    return UsageError("with the archiver NONE there is no DATE");
  if (dated) {
    date.emplace();
    if (ArchiveError error = DateOperand(board, operands[0], *date)) return error;
  }
  names.assign(operands.begin() + (dated ? 1 : 0), operands.end());
  return {};
}

CommandEnd RunExtract(const CommandLine& line, const Board& board, const std::string&) {
  std::optional<ArchiveDate> date;
  std::vector<std::string> names;
  if (ArchiveError error = DateAndNames(line, board, date, names)) return error;
  return ExtractMembers(board, date, names, line.to, line.force);
}

CommandEnd RunRestore(const CommandLine& line, const Board& board, const std::string&) {
  std::optional<ArchiveDate> date;
  std::vector<std::string> names;
  if (ArchiveError error = DateAndNames(line, board, date, names)) return error;
  return RestoreMembers(board, date, names, line.force, line.dry_run);
}

CommandEnd RunPrune(const CommandLine& line, const Board& board, const std::string&) {
  if (ArchiveError error = NoOperands(line)) return error;
  return PruneArchives(board, line.rules, line.dry_run);
}

CommandEnd RunOffsite(const CommandLine& line, const Board& board, const std::string&) {
  if (ArchiveError error = NoOperands(line)) return error;
  if (line.check) return CheckOffsite(board, line.to, line.verify_key);
  return SendOffsite(board, line.to, line.recipients, line.signing_key,
                     line.prune ? std::optional(line.rules) : std::nullopt, line.dry_run);
}

CommandEnd RunFetch(const CommandLine& line, const Board& board, const std::string&) {
  if (line.operands.size() != 1) return UsageError("fetch takes one DATE");
  ArchiveDate date;
  if (ArchiveError error = DateOperand(board, line.operands[0], date)) return error;
  return FetchArchive(board, date, line.from,
                      {.identity = line.identity, .verify_key = line.verify_key}, line.to,
                      line.into_backup);
}

// Each line of a help fits 80 columns; a usage line's continuation is
// indented under the subcommand.
constexpr Subcommand kSubcommands[] = {
    {"list",
     "list",
     "list",
     "Lists each dated archive of the backup directory, of the configured archiver's\n"
     "format or another, newest first, with its format, size, members and its own\n"
     "test (every member read back with its CRC right).",
     {},
     Nothing,
     true,
     RunList},
    {"verify",
     "verify [DATE] [--quiet] [--max-age HOURS]",
     "verify [DATE] [--quiet] [--max-age HOURS]",
     "Checks the archive of DATE (mm-dd-yy; the newest by default): its test, all\n"
     "ten members, each against the board's live file.  --quiet prints only the\n"
     "problems, on standard error.  --max-age: also a problem when the backup was\n"
     "written more than HOURS ago.",
     {{kQuiet | kMaxAge}},
     Nothing,
     true,
     RunVerify},
    {"status",
     "status [--max-age HOURS] [--prometheus]",
     "status [--max-age HOURS] [--prometheus]",
     "One line: the newest whole archive, its age and the event log's last record.\n"
     "Exit 0 when that is the newest archive, written within HOURS (default 26),\n"
     "else 1.  --prometheus writes node_exporter's textfile form instead.",
     {{kMaxAge | kPrometheus}},
     NoOperands,
     false,
     RunStatus},
    {"extract",
     "extract DATE [NAME...] [--to DIR]\n[--force]",
     "extract DATE [NAME...] [--to DIR]\n        [--force]",
     "Writes the members (all ten by default, NAME ignoring case) with their stored\n"
     "times into DIR (default: a new directory DATE here).  --force replaces a\n"
     "file of a member's name in DIR, never writing through a link.",
     {{kTo | kForce}},
     Nothing,
     true,
     RunExtract},
    {"restore",
     "restore DATE [NAME...] [--force]\n[--dry-run]",
     "restore DATE [NAME...] [--force]\n        [--dry-run]",
     "Puts the members (all ten by default) back under the board's names, with the\n"
     "owner and mode of the files they replace.  --force replaces a file changed\n"
     "since the backup; never while a node holds one; --dry-run lists the changes.",
     {{kForce | kDryRun}},
     Nothing,
     true,
     RunRestore},
    {"prune",
     "prune [--keep-days N] [--keep-last N]\n"
     "[--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
     "[--keep-yearly N] [--dry-run]",
     "prune [--keep-days N] [--keep-last N]\n"
     "        [--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
     "        [--keep-yearly N] [--dry-run]",
     "Removes the dated archives that no rule keeps, by the date in their names:\n"
     "  --keep-days N      those at most N days old\n"
     "  --keep-last N      the newest N\n"
     "  --keep-daily N     the newest of each of the newest N days with an archive\n"
     "  --keep-weekly N    ... of the newest N ISO weeks (Monday to Sunday)\n"
     "  --keep-monthly N   ... of the newest N months\n"
     "  --keep-yearly N    ... of the newest N years\n"
     "The newest archive is always kept, and so is one another program holds.\n"
     "--dry-run says for each archive which rules keep it, or that none does.",
     {{kDryRun | kRules}},
     RefusePrune,
     true,
     RunPrune},
    {"offsite",
     "offsite --to REMOTE:PATH\n"
     "--recipients FILE --signing-key KEY\n"
     "[--prune --keep-... N [--dry-run]]\t"
     "offsite --to REMOTE:PATH --check\n"
     "--verify-key KEY.pub",
     "offsite --to REMOTE:PATH --recipients FILE --signing-key KEY\n"
     "        [--prune --keep-... N]\n"
     "        offsite --to REMOTE:PATH --prune --keep-... N --dry-run\n"
     "        offsite --to REMOTE:PATH --check --verify-key KEY.pub",
     "Sends each dated archive that the remote (as rclone names it) lacks, or holds\n"
     "otherwise than it was sent, newest first: verified, encrypted with age to the\n"
     "public keys in FILE and streamed through rclone as DATE.EXT.age, then checked\n"
     "there by size and hash, and signed with the SSH key KEY (ssh-keygen -Y) in\n"
     "DATE.EXT.age.sig.  --prune then applies prune's --keep rules to the remote's\n"
     "copies; with --dry-run it only says which it would remove.  --check reads\n"
     "every copy at the remote and checks it against its signature with the public\n"
     "key alone, and against what was sent: exit 1 when one is missing, changed or\n"
     "not signed.",
     {{kTo | kSending | kPruneOption | kVerifyKey}, {kDryRun | kRules, true}},
     RefuseOffsite,
     true,
     RunOffsite},
    {"fetch",
     "fetch DATE --from REMOTE:PATH\n"
     "--identity KEYFILE --verify-key KEY.pub\n"
     "[--to DIR | --into-backup]",
     "fetch DATE --from REMOTE:PATH --identity KEYFILE --verify-key KEY.pub\n"
     "        [--to DIR | --into-backup]",
     "Fetches the remote's copy of DATE, checks its signature with the public key\n"
     "KEY.pub, decrypts it with the private key in KEYFILE and tests it, then\n"
     "extracts its members into DIR (default: a new directory DATE here) or places\n"
     "the archive in the backup directory with the time it was written.",
     {{kTo | kFetching | kVerifyKey}},
     RefuseFetch,
     true,
     RunFetch},
};

constexpr const char kProgram[] = "vaultix-archive [--config FILE] ";

// The program's usage, each subcommand's forms (split at a tab) in the
// table's order.
const std::string& Usage() {
  static const std::string usage = [] {
    std::string text;
    for (const Subcommand& subcommand : kSubcommands) {
      std::string forms = subcommand.usage;
      for (size_t at = 0; (at = forms.find('\t', at)) != std::string::npos;)
        forms.replace(at, 1, "\n       " + std::string(kProgram));
      for (size_t at = 0; (at = forms.find('\n', at)) != std::string::npos; ++at) {
        if (forms.compare(at + 1, 7, "       ") != 0) forms.insert(at + 1, 23, ' ');
      }
      text += (text.empty() ? "" : "\n       ") + std::string(kProgram) + forms;
    }
    return text + "\n       vaultix-archive SUBCOMMAND --help";
  }();
  return usage;
}

ArchiveError UsageError(const std::string& reason) {
  return Failure(reason + "\nusage: " + Usage(), kUsageError);
}

ArchiveError CountOf(const std::string& option, const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 1'000'000) {
    return UsageError(option + " takes a whole number of 0 or more, not \"" + text + "\"");
  }
  return {};
}

ArchiveError ParseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    bool rule = false;
    for (const char* option : kRuleOptions) rule = rule || argument == option;
    const bool takes_value = argument == "--config" || argument == "--to" ||
                             argument == "--max-age" || argument == "--recipients" ||
                             argument == "--from" || argument == "--identity" ||
                             argument == "--signing-key" || argument == "--verify-key" || rule;
    if (takes_value && i + 1 == argc) return UsageError(argument + " needs a value");
    if (argument == "--config") {
      line.config = argv[++i];
    } else if (argument == "--to") {
      line.to = argv[++i];
    } else if (rule) {
      long count = 0;
      if (ArchiveError error = CountOf(argument, argv[++i], count)) return error;
      RetentionRules& rules = line.rules;
      if (argument == "--keep-days") rules.keep_days = count;
      if (argument == "--keep-last") rules.keep_last = count;
      if (argument == "--keep-daily") rules.keep_daily = count;
      if (argument == "--keep-weekly") rules.keep_weekly = count;
      if (argument == "--keep-monthly") rules.keep_monthly = count;
      if (argument == "--keep-yearly") rules.keep_yearly = count;
      line.any_rule = true;
    } else if (argument == "--recipients") {
      line.recipients = argv[++i];
    } else if (argument == "--from") {
      line.from = argv[++i];
    } else if (argument == "--identity") {
      line.identity = argv[++i];
    } else if (argument == "--signing-key") {
      line.signing_key = argv[++i];
    } else if (argument == "--verify-key") {
      line.verify_key = argv[++i];
    } else if (argument == "--check") {
      line.check = true;
    } else if (argument == "--prune") {
      line.prune = true;
    } else if (argument == "--into-backup") {
      line.into_backup = true;
    } else if (argument == "--max-age") {
      long hours = 0;
      if (ArchiveError error = CountOf(argument, argv[++i], hours)) return error;
      line.max_age = hours;
    } else if (argument == "--prometheus") {
      line.prometheus = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--quiet") {
      line.quiet = true;
    } else if (argument == "--force") {
      line.force = true;
    } else if (argument == "--dry-run") {
      line.dry_run = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option " + argument);
    } else if (line.command.empty()) {
      line.command = argument;
    } else {
      line.operands.push_back(argument);
    }
  }
  return {};
}

// Each option belongs to the subcommands whose entries own it (--config to
// all); then the subcommand's own rules.
ArchiveError RefuseOptionsOutside(const CommandLine& line, const Subcommand& subcommand) {
  for (const OptionGroup& group : kOptionGroups) {
    bool owned = !group.given(line);
    for (const Owned& owns : subcommand.owns) {
      owned = owned || ((owns.options & group.option) != 0 && (!owns.with_prune || line.prune));
    }
    if (!owned) return UsageError(group.refused);
  }
  return subcommand.refuse(line);
}

}  // namespace

int main(int argc, char** argv) {
  static const ToolInfo kTool = {"vaultix-archive", Usage().c_str(), kSummary};
  if (const ToolStart start = StartTool(kTool, argc, argv); start.ended) return *start.ended;
  // The one place a failure becomes output: on a line of its own, past any
  // progress line, then the exit status.
  const auto end = [](const CommandEnd& ended) {
    if (!ended.error) return ended.status;
    ClearProgress();
    Fail(TextOf(ended.error), ended.error.status);
  };
  CommandLine line;
  if (ArchiveError error = ParseCommandLine(argc, argv, line)) return end(error);
  if (line.help && line.command.empty()) {
    Say(ToolHelp(kTool));
    return 0;
  }
  if (line.command.empty()) return end(UsageError("no subcommand"));
  const Subcommand* subcommand = nullptr;
  for (const Subcommand& known : kSubcommands) {
    if (line.command == known.name) subcommand = &known;
  }
  if (subcommand == nullptr) return end(UsageError("unknown subcommand " + line.command));
  if (line.help) {
    Say(std::string("Usage: ") + kProgram + subcommand->synopsis + "\n\n" +
        subcommand->description);
    return 0;
  }
  if (ArchiveError error = RefuseOptionsOutside(line, *subcommand)) return end(error);
  const RelayEnd relay = RelayTerminalAcrossSwitch(kTool.name, BoardDirectoryOf(line.config));
  if (relay.ended) return StatusAsTheRunEnded(relay);
  // status only reads, and a monitoring probe must get its answer at once,
  // with the backup directory's disk not mounted too.
  if (!subcommand->holds_backup) {
    std::string missing;
    Board board;
    if (ArchiveError error = LoadBoardForArchives(line.config, board, &missing)) return end(error);
    return end(subcommand->run(line, board, missing));
  }
  Board board;
  if (ArchiveError error = LoadBoardForArchives(line.config, board)) return end(error);
  if (ArchiveError error = HoldBackupDirectoryForArchives(board)) return end(error);
  return end(subcommand->run(line, board, ""));
}
