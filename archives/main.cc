// vaultix-archive: the backup run's dated archives over time, listed,
// verified, extracted, restored and pruned, sent off the machine and
// fetched back, and their state for a monitoring check.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archives/archive_dates.h"
#include "archives/board.h"
#include "archives/commands.h"
#include "archives/retention.h"
#include "platform/common/tool.h"
#include "system/pty_relay.h"

namespace {

// One row for each subcommand: main accepts a command only when its name is here, and ShowHelp
// prints the other two fields. A new row also needs its options in RefuseOptionsOutside and a
// branch in main; without the branch it would run to the end of main and be taken for extract.
struct Subcommand {
  const char* name;
  // Further lines bring their own indent, as the text is printed as it stands.
  const char* synopsis;     // after "vaultix-archive [--config FILE] "
  const char* description;  // for its --help
};

// Each line of a help fits 80 columns.
constexpr Subcommand kSubcommands[] = {
    {"list", "list",
     "Lists each dated archive of the backup directory, of the configured archiver's\n"
     "format or another, newest first, with its format, size, members and its own\n"
     "test (every member read back with its CRC right)."},
    {"verify", "verify [DATE] [--quiet] [--max-age HOURS]",
     "Checks the archive of DATE (mm-dd-yy; the newest by default): its test, all\n"
     "ten members, each against the board's live file.  --quiet prints only the\n"
     "problems, on standard error.  --max-age: also a problem when the backup was\n"
     "written more than HOURS ago."},
    {"status", "status [--max-age HOURS] [--prometheus]",
     "One line: the newest whole archive, its age and the event log's last record.\n"
     "Exit 0 when that is the newest archive, written within HOURS (default 26),\n"
     "else 1.  --prometheus writes node_exporter's textfile form instead."},
    {"extract", "extract DATE [NAME...] [--to DIR]\n        [--force]",
     "Writes the members (all ten by default, NAME ignoring case) with their stored\n"
     "times into DIR (default: a new directory DATE here).  --force replaces a\n"
     "file of a member's name in DIR, never writing through a link."},
    {"restore", "restore DATE [NAME...] [--force]\n        [--dry-run]",
     "Puts the members (all ten by default) back under the board's names, with the\n"
     "owner and mode of the files they replace.  --force replaces a file changed\n"
     "since the backup; never while a node holds one; --dry-run lists the changes."},
    {"prune",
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
     "--dry-run says for each archive which rules keep it, or that none does."},
    {"offsite",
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
     "not signed."},
    {"fetch",
     "fetch DATE --from REMOTE:PATH --identity KEYFILE --verify-key KEY.pub\n"
     "        [--to DIR | --into-backup]",
     "Fetches the remote's copy of DATE, checks its signature with the public key\n"
     "KEY.pub, decrypts it with the private key in KEYFILE and tests it, then\n"
     "extracts its members into DIR (default: a new directory DATE here) or places\n"
     "the archive in the backup directory with the time it was written."},
};

// Written out by hand beside the synopses above, so a changed option has to be changed in both.
// The seven spaces line the later lines up under the first one, which UsageError prints after
// "usage: ".
constexpr const char kUsage[] =
    "vaultix-archive [--config FILE] list\n"
    "       vaultix-archive [--config FILE] verify [DATE] [--quiet] [--max-age HOURS]\n"
    "       vaultix-archive [--config FILE] status [--max-age HOURS] [--prometheus]\n"
    "       vaultix-archive [--config FILE] extract DATE [NAME...] [--to DIR]\n"
    "                       [--force]\n"
    "       vaultix-archive [--config FILE] restore DATE [NAME...] [--force]\n"
    "                       [--dry-run]\n"
    "       vaultix-archive [--config FILE] prune [--keep-days N] [--keep-last N]\n"
    "                       [--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
    "                       [--keep-yearly N] [--dry-run]\n"
    "       vaultix-archive [--config FILE] offsite --to REMOTE:PATH\n"
    "                       --recipients FILE --signing-key KEY\n"
    "                       [--prune --keep-... N [--dry-run]]\n"
    "       vaultix-archive [--config FILE] offsite --to REMOTE:PATH --check\n"
    "                       --verify-key KEY.pub\n"
    "       vaultix-archive [--config FILE] fetch DATE --from REMOTE:PATH\n"
    "                       --identity KEYFILE --verify-key KEY.pub\n"
    "                       [--to DIR | --into-backup]\n"
    "       vaultix-archive SUBCOMMAND --help";

// Has a line for each subcommand too, to be kept in step with kSubcommands.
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

// ParseCommandLine recognises a rule by this list, then compares the names once more to pick the
// field. A name added only here would take its count and set any_rule, yet change no rule.
constexpr const char* kRuleOptions[] = {"--keep-days",   "--keep-last",    "--keep-daily",
                                        "--keep-weekly", "--keep-monthly", "--keep-yearly"};

// A nightly run, and two hours for one that ran late.
constexpr long kStatusMaxAgeHours = 26;

// The command line as typed, before it is judged. For the strings, empty means not given, so --to
// "" is the same as no --to.
struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::string config, to, recipients, from, identity, signing_key, verify_key;
  RetentionRules rules;
  // Kept apart from the counts because a count may be 0: --keep-last 0 is still a rule given.
  bool any_rule = false;
  // Optional, as 0 hours is a valid limit and differs from no limit at all.
  std::optional<long> max_age;
  bool quiet = false, force = false, dry_run = false, help = false, prometheus = false;
  bool prune = false, into_backup = false, check = false;
};

// Relies on Fail not returning, as the attribute promises. Callers do too: DateOperand reads *date
// straight after the call.
[[noreturn]] void UsageError(const std::string& reason) {
  Fail(reason + "\nusage: " + kUsage, kUsageError);
}

[[noreturn]] void ShowHelp(const ToolInfo& tool) {
  Say(ToolHelp(tool));
  std::exit(0);
}

[[noreturn]] void ShowHelp(const Subcommand& subcommand) {
  Say(std::string("Usage: vaultix-archive [--config FILE] ") + subcommand.synopsis + "\n\n" +
      subcommand.description);
  std::exit(0);
}

// Takes decimal digits up to 1'000'000; "12x" is refused because end stops at the x.
long CountOf(const std::string& option, const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The empty text needs its own test: strtol stops at its end, where *end is '\0' as after a good
  // number. A value too large for long comes back as LONG_MAX and falls to the upper limit. That
  // limit also keeps --max-age to 3'600'000'000 seconds at most.
  if (*text == '\0' || *end != '\0' || value < 0 || value > 1'000'000) {
    UsageError(option + " takes a whole number of 0 or more, not \"" + text + "\"");
  }
  return value;
}

// One pass from left to right that sorts the arguments without asking whether they go together;
// that is left to RefuseOptionsOutside. Options may stand before or after the subcommand, and a
// repeated option with a value replaces the earlier one.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    bool rule = false;
    for (const char* option : kRuleOptions) rule = rule || argument == option;
    // An option with a value must be listed here as well as have its branch below, since the
    // branches read argv[++i] without a test of their own.
    const bool takes_value = argument == "--config" || argument == "--to" ||
                             argument == "--max-age" || argument == "--recipients" ||
                             argument == "--from" || argument == "--identity" ||
                             argument == "--signing-key" || argument == "--verify-key" || rule;
    // This one test keeps the reads of argv[++i] below inside the arguments. The value is taken as
    // it stands, even when it begins with a dash.
    if (takes_value && i + 1 == argc) UsageError(argument + " needs a value");
    if (argument == "--config") {
      line.config = argv[++i];
    } else if (argument == "--to") {
      line.to = argv[++i];
    } else if (rule) {
      const long count = CountOf(argument, argv[++i]);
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
      line.max_age = CountOf(argument, argv[++i]);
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
      // A dash alone does not come here, being one character long; it is taken as a subcommand or
      // operand. A bare "--" does, and is refused.
      UsageError("unknown option " + argument);
    } else if (line.command.empty()) {
      // The first word that is no option is the subcommand; later ones are operands, whose meaning
      // main settles once the board is known.
      line.command = argument;
    } else {
      line.operands.push_back(argument);
    }
  }
  return line;
}

// Each option belongs to one subcommand (--config to all).
void RefuseOptionsOutside(const CommandLine& line) {
  // Works on the command line alone, before the board is loaded. The first tests refuse options
  // given to the wrong subcommand; those from offsite's --keep rule on deal with options that are
  // needed or exclude each other. An option added to CommandLine needs a test here, or other
  // subcommands would accept it silently.
  const bool verify = line.command == "verify", extract = line.command == "extract",
             prune = line.command == "prune", restore = line.command == "restore";
  const bool status = line.command == "status", offsite = line.command == "offsite",
             fetch = line.command == "fetch";
  if (line.quiet && !verify) UsageError("--quiet belongs to verify");
  if (line.max_age && !verify && !status) UsageError("--max-age belongs to verify and status");
  if (line.prometheus && !status) UsageError("--prometheus belongs to status");
  if (!line.to.empty() && !extract && !offsite && !fetch)
    UsageError("--to belongs to extract, offsite and fetch");
  if ((!line.recipients.empty() || !line.signing_key.empty() || line.check) && !offsite)
    UsageError("--recipients, --signing-key and --check belong to offsite");
  if (!line.verify_key.empty() && !offsite && !fetch)
    UsageError("--verify-key belongs to offsite --check and fetch");
  if (line.prune && !offsite) UsageError("--prune belongs to offsite");
  if ((!line.from.empty() || !line.identity.empty() || line.into_backup) && !fetch)
    UsageError("--from, --identity and --into-backup belong to fetch");
  if (line.force && !extract && !restore) UsageError("--force belongs to extract and restore");
  // For offsite a dry run covers the pruning, so it needs --prune there; the sending has none.
  if (line.dry_run && !prune && !restore && !(offsite && line.prune))
    UsageError("--dry-run belongs to prune, restore and offsite --prune");
  if (line.any_rule && !prune && !(offsite && line.prune)) {
    UsageError("the --keep options belong to prune and offsite --prune");
  }
  // Without a rule there would be nothing to say which copies stay.
  if (offsite && line.prune && !line.any_rule) UsageError("offsite --prune needs a --keep rule");
  // True when offsite will encrypt and sign, which is when it needs both keys. "offsite --to R:P
  // --prune --keep-last 3 --dry-run" gives false here, so it passes without --recipients and
  // --signing-key.
  const bool sends = offsite && !line.check && !line.dry_run;
  if (offsite && line.to.empty()) UsageError("offsite needs --to REMOTE:PATH");
  if (sends && (line.recipients.empty() || line.signing_key.empty()))
    UsageError("offsite needs --recipients FILE and --signing-key KEY");
  // A check needs the public key and nothing else besides --to, whose absence has been refused
  // above.
  if (offsite && line.check &&
      (line.verify_key.empty() || line.prune || line.dry_run || !line.recipients.empty() ||
       !line.signing_key.empty()))
    UsageError("offsite --check takes --to REMOTE:PATH and --verify-key KEY.pub alone");
  // offsite accepts the public key for --check only; sending takes the signing key.
  if (offsite && !line.check && !line.verify_key.empty())
    UsageError("--verify-key belongs to offsite --check and fetch");
  // Two destinations exclude each other; with neither, the members go into a new directory named
  // after the date.
  if (fetch && line.into_backup && !line.to.empty())
    UsageError("fetch takes --to DIR or --into-backup, not both");
  if (fetch && (line.from.empty() || line.identity.empty() || line.verify_key.empty()))
    UsageError("fetch needs --from REMOTE:PATH, --identity KEYFILE and --verify-key KEY.pub");
}

// Accepts the bare date or an archive's file name, so a name can be copied from a listing. The
// second form needs the board's extension, which is why operands are judged after the board is
// loaded.
ArchiveDate DateOperand(const Board& board, const std::string& text) {
  auto date = DateOfStamp(text);
  if (!date) date = DateOfArchiveName(text, board.extension);
  if (!date) UsageError("\"" + text + "\" is no date mm-dd-yy (nor a dated archive's name)");
  return *date;
}

}  // namespace

int main(int argc, char** argv) {
  static const ToolInfo kTool = {"vaultix-archive", kUsage, kSummary};
  StartTool(kTool, argc, argv);
  const CommandLine line = ParseCommandLine(argc, argv);
  // Comes before the test for a missing subcommand, so that --help alone gives the general help
  // and not a usage error.
  if (line.help && line.command.empty()) ShowHelp(kTool);
  if (line.command.empty()) UsageError("no subcommand");
  const Subcommand* subcommand = nullptr;
  for (const Subcommand& known : kSubcommands) {
    // The pointer stays valid after the loop because known refers to the element of kSubcommands
    // itself, not to a copy.
    if (line.command == known.name) subcommand = &known;
  }
  if (subcommand == nullptr) UsageError("unknown subcommand " + line.command);
  // Comes before the options are judged, so "offsite --help" works without the options that
  // offsite needs.
  if (line.help) ShowHelp(*subcommand);
  RefuseOptionsOutside(line);
  if (line.command == "prune" && !line.any_rule) {
    UsageError(
        "prune needs a rule: --keep-days, --keep-last, --keep-daily, --keep-weekly,\n"
        "--keep-monthly or --keep-yearly");
  }
  // Done once the options are known to fit together, so a wrong combination is refused without any
  // relay, and before the board is loaded. When relay.ended is set, the work has been done by the
  // run behind the relay, and this process ends the way that one did.
  const RelayEnd relay = RelayTerminalAcrossSwitch(kTool.name, BoardDirectoryOf(line.config));
  if (relay.ended) EndAsTheRunEnded(relay);
  // status only reads, and a monitoring probe must get its answer at once,
  // with the backup directory's disk not mounted too.
  if (line.command == "status") {
    if (!line.operands.empty()) UsageError("status takes no operands");
    std::string missing;
    // What is missing is collected here and handed to ShowStatus to report; the call for the other
    // subcommands passes no such string.
    const Board board = LoadBoardForArchives(line.config, &missing);
    // Returns before the backup directory is held, unlike the subcommands below. 26 hours apply
    // when --max-age is not given; a given 0 stays 0.
    return ShowStatus(board, line.max_age.value_or(kStatusMaxAgeHours), line.prometheus, missing);
  }
  const Board board = LoadBoardForArchives(line.config);
  // Placed ahead of the remaining subcommands, so that each of them runs with the directory held.
  HoldBackupDirectoryForArchives(board);

  // False when the archiver is NONE: the backup is then loose copies without a date, and the
  // operands below are read differently.
  const bool dated = board.archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (line.command == "list") {
    if (!operands.empty()) UsageError("list takes no operands");
    return ListArchives(board);
  }
  if (line.command == "prune") {
    if (!operands.empty()) UsageError("prune takes no operands");
    return PruneArchives(board, line.rules, line.dry_run);
  }
  if (line.command == "offsite") {
    if (!operands.empty()) UsageError("offsite takes no operands");
    if (line.check) return CheckOffsite(board, line.to, line.verify_key);
    // The rules are passed on only with --prune; without it SendOffsite gets nullopt and so no
    // rules, not a set of empty ones.
    return SendOffsite(board, line.to, line.recipients, line.signing_key,
                       line.prune ? std::optional(line.rules) : std::nullopt, line.dry_run);
  }
  if (line.command == "fetch") {
    if (operands.size() != 1) UsageError("fetch takes one DATE");
    // The date is parsed here, but the archiver NONE is refused inside FetchArchive.
    return FetchArchive(board, DateOperand(board, operands[0]), line.from,
                        {.identity = line.identity, .verify_key = line.verify_key}, line.to,
                        line.into_backup);
  }
  if (line.command == "verify") {
    // One operand with dated archives and none with NONE. Leaving the date out is allowed here,
    // unlike for extract and restore, and is passed on as nullopt.
    if (operands.size() > (dated ? 1u : 0u)) {
      UsageError(dated ? "verify takes one DATE at most"
                       : "with the archiver NONE there is no DATE");
    }
    // The age is the newest backup's: a DATE names an older one on purpose.
    if (!operands.empty() && line.max_age) UsageError("--max-age checks the newest: no DATE");
    return VerifyArchive(
        board, operands.empty() ? std::nullopt : std::optional(DateOperand(board, operands[0])),
        line.quiet, line.max_age);
  }
  // With NONE the copies have no date: every operand is a name.
  if (dated && operands.empty()) UsageError(line.command + " needs the DATE of an archive");
  // Only the first operand is tested, as that is where a DATE would stand. Without this test the
  // date would be taken for a member's name.
  if (!dated && !operands.empty() && DateOfStamp(operands[0]))
    UsageError("with the archiver NONE there is no DATE");
  // operands[0] exists in the dated case, because an empty list was refused above.
  const std::optional<ArchiveDate> date =
      dated ? std::optional(DateOperand(board, operands[0])) : std::nullopt;
  // With dated archives the first operand is the DATE and is skipped: "restore DATE A B" gives A
  // and B. With NONE all operands are names. An empty list is valid and stands for all ten
  // members.
  const std::vector<std::string> names(operands.begin() + (dated ? 1 : 0), operands.end());
  if (line.command == "restore")
    return RestoreMembers(board, date, names, line.force, line.dry_run);
  // Reached by extract alone, as the other known subcommands have returned above.
  return ExtractMembers(board, date, names, line.to, line.force);
}
