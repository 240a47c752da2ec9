/*
 * Holds the table that ties each subcommand's texts and owned options to its checks and its run
 * function. A line passes through in order: SubcommandNamed finds the entry, RefuseLine judges the
 * options without a board, and the entry's run function then reads the operands and calls the
 * command that does the work. Most operands wait until then because a date may be given as an
 * archive's name, which is read with the board's extension. Wrong lines come back as UsageError
 * values, and an empty ArchiveError means that nothing was wrong.
 */
#include "archives/cli/subcommands.h"

#include <optional>
#include <string>
#include <vector>

#include "archives/disk/archive_dates.h"
#include "archives/disk/disk_commands.h"
#include "archives/remote/remote_commands.h"
#include "archives/retention/prune_command.h"

namespace {

// A nightly run, and two hours for one that ran late.
constexpr long kStatusMaxAgeHours = 26;

// Tries the text as a bare stamp first and as an archive's file name second, so either form can be
// typed. date is written only on success.
ArchiveError DateOperand(const Board& board, const std::string& text, ArchiveDate& date) {
  auto parsed = DateOfStamp(text);
  if (!parsed) parsed = DateOfArchiveName(text, board.extension);
  if (!parsed)
    return UsageError("\"" + text + "\" is no date mm-dd-yy (nor a dated archive's name)");
  date = *parsed;
  return {};
}

// Used in two places: status has it as its refuse function, so operands are refused before the
// board is read, while list, prune and offsite call it from their run functions.
ArchiveError NoOperands(const CommandLine& line) {
  if (!line.operands.empty()) return UsageError(line.command + " takes no operands");
  return {};
}

// For subcommands whose options are fully judged by group ownership and whose operands are judged
// in the run function; the table needs a function in each entry, as RefuseLine calls it without a
// test.
ArchiveError Nothing(const CommandLine&) {
  return {};
}

ArchiveError RefusePrune(const CommandLine& line) {
  // Asks whether a rule was given, not how large its count is: "--keep-last 0" passes here.
  if (!line.Gave(kRules)) {
    return UsageError(
        "prune needs a rule: --keep-days, --keep-last, --keep-daily, --keep-weekly,\n"
        "--keep-monthly or --keep-yearly");
  }
  return {};
}

// Relies on the ownership check having run: --dry-run or a --keep rule without --prune is already
// refused and does not reach these tests.
ArchiveError RefuseOffsite(const CommandLine& line) {
  if (line.prune && !line.Gave(kRules)) return UsageError("offsite --prune needs a --keep rule");
  // Only a real sending needs recipients and a signing key. A dry run needs just --to beside its
  // prune rule, and --check has its own demands below.
  const bool sends = !line.check && !line.dry_run;
  if (line.to.empty()) return UsageError("offsite needs --to REMOTE:PATH");
  if (sends && (line.recipients.empty() || line.signing_key.empty()))
    return UsageError("offsite needs --recipients FILE and --signing-key KEY");
  if (line.check && (line.verify_key.empty() || line.prune || line.dry_run ||
                     !line.recipients.empty() || !line.signing_key.empty()))
    return UsageError("offsite --check takes --to REMOTE:PATH and --verify-key KEY.pub alone");
  // The table lets offsite own --verify-key for the sake of --check, so its use without --check
  // has to be refused here.
  if (!line.check && !line.verify_key.empty())
    return UsageError("--verify-key belongs to offsite --check and fetch");
  return {};
}

ArchiveError RefuseFetch(const CommandLine& line) {
  // Giving neither is allowed and leaves to empty, which stands for the default directory. An
  // empty --to beside --into-backup passes too, since an empty value counts as none.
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
  // The limit is one DATE for a dated board and none with NONE, so there any operand at all is
  // refused.
  if (operands.size() > (dated ? 1u : 0u)) {
    return UsageError(dated ? "verify takes one DATE at most"
                            : "with the archiver NONE there is no DATE");
  }
  // The age is the newest backup's: a DATE names an older one on purpose.
  if (!operands.empty() && line.max_age) return UsageError("--max-age checks the newest: no DATE");
  // Stays empty when no DATE was given, which asks VerifyArchive for the newest archive.
  std::optional<ArchiveDate> date;
  if (!operands.empty()) {
    // DateOperand fills an existing ArchiveDate, so the optional must hold one before it is
    // dereferenced.
    date.emplace();
    if (ArchiveError error = DateOperand(board, operands[0], *date)) return error;
  }
  return VerifyArchive(board, date, line.quiet, line.max_age);
}

CommandEnd RunStatus(const CommandLine& line, const Board& board, const std::string& missing) {
  // The default applies only when --max-age was not given: "--max-age 0" stays 0 and does not
  // become 26. A filled missing carries the reason why the backup directory could not be opened,
  // and the status is still shown.
  return ShowStatus(board, line.max_age.value_or(kStatusMaxAgeHours), line.prometheus, missing);
}

// extract and restore: with NONE the copies have no date, and every
// operand is a name.
ArchiveError DateAndNames(const CommandLine& line, const Board& board,
                          std::optional<ArchiveDate>& date, std::vector<std::string>& names) {
  const bool dated = board.archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (dated && operands.empty()) return UsageError(line.command + " needs the DATE of an archive");
  // A first operand that reads as a stamp is refused here, so that a DATE typed out of habit is
  // not taken for a member's name.
  if (!dated && !operands.empty() && DateOfStamp(operands[0]))
    return UsageError("with the archiver NONE there is no DATE");
  if (dated) {
    date.emplace();
    if (ArchiveError error = DateOperand(board, operands[0], *date)) return error;
  }
  // Skips the DATE when there is one: the operands DATE, A and B give the names A and B, while
  // with NONE the operands A and B are both kept. A DATE alone leaves names empty, which stands
  // for all members.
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
  // No directory is passed, unlike for extract: restore does not own --to, so RefuseLine has
  // already turned that option away.
  return RestoreMembers(board, date, names, line.force, line.dry_run);
}

CommandEnd RunPrune(const CommandLine& line, const Board& board, const std::string&) {
  if (ArchiveError error = NoOperands(line)) return error;
  return PruneArchives(board, line.rules, line.dry_run);
}

CommandEnd RunOffsite(const CommandLine& line, const Board& board, const std::string&) {
  if (ArchiveError error = NoOperands(line)) return error;
  // The check returns before anything is sent. RefuseOffsite has made sure that verify_key is
  // filled here and that neither pruning nor sending options came with it.
  if (line.check) return CheckOffsite(board, line.to, line.verify_key);
  // The optional carries the choice itself: nullopt means no pruning, while rules mean that
  // --prune was given with at least one --keep option. With --dry-run the recipients and the
  // signing key may be empty.
  return SendOffsite(board, line.to, line.recipients, line.signing_key,
                     line.prune ? std::optional(line.rules) : std::nullopt, line.dry_run);
}

CommandEnd RunFetch(const CommandLine& line, const Board& board, const std::string&) {
  // The DATE is required, as there is no default to the newest copy the way verify has one.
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

// The trailing space is part of the text: HelpOf and Usage put a subcommand's form directly after
// it.
constexpr const char kProgram[] = "vaultix-archive [--config FILE] ";

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// does not own it. Names must match exactly, capitals included.
const Subcommand* SubcommandNamed(const std::string& name) {
  for (const Subcommand& subcommand : kSubcommands) {
    if (name == subcommand.name) return &subcommand;
  }
  return nullptr;
}

// Each option belongs to the subcommands whose entries own it; then the
// subcommand's own rules.
ArchiveError RefuseLine(const CommandLine& line, const Subcommand& subcommand) {
  // Ownership comes first, so a subcommand's own rules see only options it may have, and an option
  // from elsewhere is reported by its owners rather than as a broken rule.
  if (std::optional<std::string> refused = RefuseOptionsOutside(line, subcommand.owns))
    return UsageError(*refused);
  return subcommand.refuse(line);
}

std::string HelpOf(const Subcommand& subcommand) {
  // Begins with a std::string because the other pieces are C strings, which + cannot join to each
  // other.
  return std::string("Usage: ") + kProgram + subcommand.synopsis + "\n\n" + subcommand.description;
}

// The program's usage, each subcommand's forms (split at a tab) in the
// table's order.
const std::string& Usage() {
  // Built once, at the first call, and kept until the program ends, so the reference, and a
  // c_str() taken from it, stay valid for callers that store them.
  static const std::string usage = [] {
    std::string text;
    for (const Subcommand& subcommand : kSubcommands) {
      std::string forms = subcommand.usage;
      // Tabs go first, each becoming a new line of seven spaces and the program's name. The next
      // step knows these lines by their seven spaces and leaves them alone; in the other order
      // they would miss that test.
      for (size_t at = 0; (at = forms.find('\t', at)) != std::string::npos;)
        forms.replace(at, 1, "\n       " + std::string(kProgram));
      // The remaining breaks are continuations and get 23 spaces: the 7 of the indent and the 16
      // of "vaultix-archive ", so they start under "[--config". For offsite three breaks are
      // indented this way and the one made from its tab is skipped. Moving at past each break
      // keeps the search from finding it again.
      for (size_t at = 0; (at = forms.find('\n', at)) != std::string::npos; ++at) {
        if (forms.compare(at + 1, 7, "       ") != 0) forms.insert(at + 1, 23, ' ');
      }
      // The first form gets no indent of its own, because the caller's "usage: " stands before it
      // and is just as wide as the seven spaces of the later ones.
      text += (text.empty() ? "" : "\n       ") + std::string(kProgram) + forms;
    }
    return text + "\n       vaultix-archive SUBCOMMAND --help";
  }();
  return usage;
}

// Joins reason and usage into one text, so a caller returns the result like any other failure and
// the usage is printed with it.
ArchiveError UsageError(const std::string& reason) {
  return Failure(reason + "\nusage: " + Usage(), kUsageError);
}
