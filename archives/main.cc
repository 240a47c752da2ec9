// vaultix-archive: the backup run's dated archives over time, listed,
// verified, extracted, restored and pruned, and their state for a
// monitoring check.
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
    "       vaultix-archive [--config FILE] verify [DATE] [--quiet] [--max-age HOURS]\n"
    "       vaultix-archive [--config FILE] status [--max-age HOURS] [--prometheus]\n"
    "       vaultix-archive [--config FILE] extract DATE [NAME...] [--to DIR] [--force]\n"
    "       vaultix-archive [--config FILE] restore DATE [NAME...] [--force] [--dry-run]\n"
    "       vaultix-archive [--config FILE] prune --keep-days N [--keep-last K] [--dry-run]";

// A nightly run, and two hours for one that ran late.
constexpr long kStatusMaxAgeHours = 26;

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::string config, to;
  std::optional<long> keep_days, max_age;
  long keep_last = 1;
  bool quiet = false, force = false, dry_run = false, prometheus = false;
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
                             argument == "--max-age";
    if (takes_value && i + 1 == argc) UsageError(argument + " needs a value");
    if (argument == "--config") {
      line.config = argv[++i];
    } else if (argument == "--to") {
      line.to = argv[++i];
    } else if (argument == "--keep-days") {
      line.keep_days = CountOf(argument, argv[++i]);
    } else if (argument == "--keep-last") {
      line.keep_last = CountOf(argument, argv[++i]);
    } else if (argument == "--max-age") {
      line.max_age = CountOf(argument, argv[++i]);
    } else if (argument == "--prometheus") {
      line.prometheus = true;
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
             prune = line.command == "prune", restore = line.command == "restore";
  const bool status = line.command == "status";
  if (line.quiet && !verify) UsageError("--quiet belongs to verify");
  if (line.max_age && !verify && !status) UsageError("--max-age belongs to verify and status");
  if (line.prometheus && !status) UsageError("--prometheus belongs to status");
  if (!line.to.empty() && !extract) UsageError("--to belongs to extract");
  if (line.force && !extract && !restore) UsageError("--force belongs to extract and restore");
  if (line.dry_run && !prune && !restore) UsageError("--dry-run belongs to prune and restore");
  if ((line.keep_days || line.keep_last != 1) && !prune) {
    UsageError("--keep-days and --keep-last belong to prune");
  }
}

ArchiveDate DateOperand(const Board& board, const std::string& text) {
  auto date = DateOfStamp(text);
  if (!date) date = DateOfArchiveName(text, board.extension);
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
      "           each against the board's live file; --quiet prints only the problems;\n"
      "           --max-age: also a problem when written more than HOURS ago\n"
      "  status   one line: the newest whole archive, its age, the event log's last\n"
      "           record; exit 0 when that is the newest, written within HOURS\n"
      "           (default 26); --prometheus: node_exporter's textfile form\n"
      "  extract  members (all ten by default, NAME ignoring case) with their stored times\n"
      "           into DIR (default: a new directory DATE here); --force replaces files\n"
      "  restore  members (all ten by default) back under the board's names, as the\n"
      "           files they replace were; --force over a file changed since the\n"
      "           backup; never while a node holds one; --dry-run lists the changes\n"
      "  prune    removes archives older than N days by the date in the name, keeping the\n"
      "           newest K (default 1) and any archive being updated\n"
      "Exit status: 0 done; 1 an archive is damaged or incomplete, or the work failed (the\n"
      "reason is on standard error); 2 a wrong command line; a vaultix.cfg that cannot be\n"
      "read ends with vaultix's error number (53 missing, 62 too few entries, ...).\n"
      "Started by root on a board that another user owns (the owner of the directory of\n"
      "the configuration), it works as that user, as vaultix does."};
  StartTool(kTool, argc, argv);
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.command.empty()) UsageError("no subcommand");
  const bool known = line.command == "list" || line.command == "verify" ||
                     line.command == "status" || line.command == "extract" ||
                     line.command == "restore" || line.command == "prune";
  if (!known) UsageError("unknown subcommand " + line.command);
  RefuseOptionsOutside(line);
  if (line.command == "prune" && !line.keep_days) UsageError("prune needs --keep-days N");
  const Board board = LoadBoardForArchives(line.config);
  HoldBackupDirectoryForArchives(board);

  const bool dated = board.archiver != Archiver::kNone;
  const std::vector<std::string>& operands = line.operands;
  if (line.command == "list") {
    if (!operands.empty()) UsageError("list takes no operands");
    return ListArchives(board);
  }
  if (line.command == "status") {
    if (!operands.empty()) UsageError("status takes no operands");
    return ShowStatus(board, line.max_age.value_or(kStatusMaxAgeHours), line.prometheus);
  }
  if (line.command == "prune") {
    if (!operands.empty()) UsageError("prune takes no operands");
    return PruneArchives(board, *line.keep_days, line.keep_last, line.dry_run);
  }
  if (line.command == "verify") {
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
  if (!dated && !operands.empty() && DateOfStamp(operands[0]))
    UsageError("with the archiver NONE there is no DATE");
  const std::optional<ArchiveDate> date =
      dated ? std::optional(DateOperand(board, operands[0])) : std::nullopt;
  const std::vector<std::string> names(operands.begin() + (dated ? 1 : 0), operands.end());
  if (line.command == "restore")
    return RestoreMembers(board, date, names, line.force, line.dry_run);
  return ExtractMembers(board, date, names, line.to, line.force);
}
