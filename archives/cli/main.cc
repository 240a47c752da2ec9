// vaultix-archive: the backup run's dated archives over time, listed,
// verified, extracted, restored and pruned, sent off the machine and
// fetched back, and their state for a monitoring check.
#include <optional>
#include <string>

#include "archives/cli/command_line.h"
#include "archives/cli/subcommands.h"
#include "archives/common/board.h"
#include "archives/common/output.h"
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
  if (std::optional<std::string> wrong = ParseCommandLine(argc, argv, line))
    return end(UsageError(*wrong));
  if (line.help && line.command.empty()) {
    Say(ToolHelp(kTool));
    return 0;
  }
  if (line.command.empty()) return end(UsageError("no subcommand"));
  const Subcommand* subcommand = SubcommandNamed(line.command);
  if (subcommand == nullptr) return end(UsageError("unknown subcommand " + line.command));
  if (line.help) {
    Say(HelpOf(*subcommand));
    return 0;
  }
  if (ArchiveError error = RefuseLine(line, *subcommand)) return end(error);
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
