// vaultix-archive: the backup run's dated archives over time, listed,
// verified, extracted and pruned.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archives/archive_dates.h"
#include "archives/board.h"
#include "archives/commands.h"
#include "platform/common/tool.h"

namespace {

constexpr const char kUsage[] =
    "vaultix-archive [--config FILE] list\n"
    "       vaultix-archive [--config FILE] verify [DATE] [--quiet]\n"
    "       vaultix-archive [--config FILE] extract DATE [NAME...] [--to DIR] [--force]\n"
    "       vaultix-archive [--config FILE] prune --keep-days N [--keep-last K] [--dry-run]\n"
    "       vaultix-archive [--config FILE] offsite --to REMOTE:PATH --recipients FILE\n"
    "                       [--prune --keep-days N [--keep-last K]]\n"
    "       vaultix-archive [--config FILE] fetch DATE --from REMOTE:PATH --identity KEYFILE\n"
    "                       [--to DIR | --into-backup]";

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::string config, to, recipients, from, identity;
  std::optional<long> keep_days;
  long keep_last = 1;
  bool quiet = false, force = false, dry_run = false, prune = false, into_backup = false;
};

[[noreturn]] void UsageError(const std::string& reason) {
  Fail(reason + "\nusage: " + kUsage, kUsageError);
}

long CountOf(const std::string& option, const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 1'000'000) {
    UsageError(option + " takes a whole number of 0 or more, not \"" + text + "\"");
  }
  return value;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool takes_value = argument == "--config" || argument == "--to" ||
                             argument == "--keep-days" || argument == "--keep-last" ||
                             argument == "--recipients" || argument == "--from" ||
                             argument == "--identity";
    if (takes_value && i + 1 == argc) UsageError(argument + " needs a value");
    if (argument == "--config") {
      line.config = argv[++i];
    } else if (argument == "--to") {
      line.to = argv[++i];
    } else if (argument == "--recipients") {
      line.recipients = argv[++i];
    } else if (argument == "--from") {
      line.from = argv[++i];
    } else if (argument == "--identity") {
      line.identity = argv[++i];
    } else if (argument == "--prune") {
      line.prune = true;
    } else if (argument == "--into-backup") {
      line.into_backup = true;
    } else if (argument == "--keep-days") {
      line.keep_days = CountOf(argument, argv[++i]);
    } else if (argument == "--keep-last") {
      line.keep_last = CountOf(argument, argv[++i]);
    } else if (argument == "--quiet") {
      line.quiet = true;
    } else if (argument == "--force") {
      line.force = true;
    } else if (argument == "--dry-run") {
      line.dry_run = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      UsageError("unknown option " + argument);
    } else if (line.command.empty()) {
      line.command = argument;
    } else {
      line.operands.push_back(argument);
    }
  }
  return line;
}

// Each option belongs to one subcommand (--config to all).
void RefuseOptionsOutside(const CommandLine& line) {
  const bool verify = line.command == "verify", extract = line.command == "extract",
             prune = line.command == "prune", offsite = line.command == "offsite",
             fetch = line.command == "fetch";
  if (line.quiet && !verify) UsageError("--quiet belongs to verify");
  if (line.force && !extract) UsageError("--force belongs to extract");
  if (!line.to.empty() && !extract && !offsite && !fetch)
    UsageError("--to belongs to extract, offsite and fetch");
  if (!line.recipients.empty() && !offsite) UsageError("--recipients belongs to offsite");
  if (line.prune && !offsite) UsageError("--prune belongs to offsite");
  if ((!line.from.empty() || !line.identity.empty() || line.into_backup) && !fetch)
    UsageError("--from, --identity and --into-backup belong to fetch");
  if ((line.keep_days || line.keep_last != 1) && !prune && !(offsite && line.prune)) {
    UsageError("--keep-days and --keep-last belong to prune and offsite --prune");
  }
  if (line.dry_run && !prune) UsageError("--dry-run belongs to prune");
  if (offsite && (line.to.empty() || line.recipients.empty()))
    UsageError("offsite needs --to REMOTE:PATH and --recipients FILE");
  if (offsite && line.prune && !line.keep_days) UsageError("offsite --prune needs --keep-days N");
  if (fetch && (line.from.empty() || line.identity.empty()))
    UsageError("fetch needs --from REMOTE:PATH and --identity KEYFILE");
  if (fetch && line.into_backup && !line.to.empty())
    UsageError("fetch takes --to DIR or --into-backup, not both");
}

ArchiveDate DateOperand(const std::string& text) {
  auto date = DateOfStamp(text);
  if (!date) date = DateOfArchiveName(text, TheBoard().extension);
  if (!date) UsageError("\"" + text + "\" is no date mm-dd-yy (nor a dated archive's name)");
  return *date;
}

}  // namespace

int main(int argc, char** argv) {
  static const ToolInfo kTool = {
      "vaultix-archive", kUsage,
      "Works on the dated archives (mm-dd-yy) that vaultix leaves in the backup directory of\n"
      "the vaultix.cfg in the current directory (or FILE):\n"
      "  list     each archive, newest first, with its size, members and its own test\n"
      "  verify   the archive of DATE (the newest by default): its test, all ten members,\n"
      "           each against the board's live file; --quiet prints only the problems\n"
      "  extract  members (all ten by default, NAME ignoring case) with their stored times\n"
      "           into DIR (default: a new directory DATE here); --force replaces files\n"
      "  prune    removes archives older than N days by the date in the name, keeping the\n"
      "           newest K (default 1) and any archive being updated\n"
      "  offsite  sends each verified archive the remote lacks, encrypted with age to the\n"
      "           public keys in FILE, through rclone as DATE.EXT.age; --prune applies the\n"
      "           prune rules to the remote's copies\n"
      "  fetch    the remote's copy of DATE, decrypted with KEYFILE and tested, extracted\n"
      "           into DIR (default: a new directory DATE here) or into the backup directory\n"
      "Exit status: 0 done; 1 an archive is damaged or incomplete, or the work failed (the\n"
      "reason is on standard error); 2 a wrong command line; a vaultix.cfg that cannot be\n"
      "read ends with vaultix's error number (53 missing, 62 too few entries, ...).\n"
      "Started by root on a board that another user owns (the owner of the directory of\n"
      "the configuration), it works as that user, as vaultix does."};
  StartTool(kTool, argc, argv);
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.command.empty()) UsageError("no subcommand");
  const bool known = line.command == "list" || line.command == "verify" ||
                     line.command == "extract" || line.command == "prune" ||
                     line.command == "offsite" || line.command == "fetch";
  if (!known) UsageError("unknown subcommand " + line.command);
  RefuseOptionsOutside(line);
  if (line.command == "prune" && !line.keep_days) UsageError("prune needs --keep-days N");
  LoadBoard(line.config);
  HoldBackupDirectory();

  const bool dated = TheBoard().archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (line.command == "list") {
    if (!operands.empty()) UsageError("list takes no operands");
    return ListArchives();
  }
  if (line.command == "prune") {
    if (!operands.empty()) UsageError("prune takes no operands");
    return PruneArchives(*line.keep_days, line.keep_last, line.dry_run);
  }
  if (line.command == "offsite") {
    if (!operands.empty()) UsageError("offsite takes no operands");
    std::optional<RetentionRules> rules;
    if (line.prune)
      rules = RetentionRules{.keep_days = line.keep_days, .keep_last = line.keep_last};
    return SendOffsite(line.to, line.recipients, rules);
  }
  if (line.command == "fetch") {
    if (operands.size() != 1) UsageError("fetch takes one DATE");
    return FetchArchive(DateOperand(operands[0]), line.from, line.identity, line.to,
                        line.into_backup);
  }
  if (line.command == "verify") {
    if (operands.size() > (dated ? 1u : 0u)) {
      UsageError(dated ? "verify takes one DATE at most"
                       : "with the archiver NONE there is no DATE");
    }
    return VerifyArchive(operands.empty() ? std::nullopt : std::optional(DateOperand(operands[0])),
                         line.quiet);
  }
  // With NONE the copies have no date: every operand is a name.
  if (dated && operands.empty()) UsageError("extract needs the DATE of an archive");
  const std::optional<ArchiveDate> date =
      dated ? std::optional(DateOperand(operands[0])) : std::nullopt;
  return ExtractMembers(
      date, std::vector<std::string>(operands.begin() + (dated ? 1 : 0), operands.end()), line.to,
      line.force);
}
