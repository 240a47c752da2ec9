/*
 * Decides what one call of vaultix does and which exit status it gives. Help and version are
 * answered first, before the relay or the configuration is involved. The relay step then either
 * ends the call with the finished run's status or lets this process go on to the check or the
 * backup.
 */
#include <string_view>

#include "app/config_check.h"
#include "app/driver.h"
#include "console/console.h"
#include "host/help_and_version.h"
#include "host/host_files.h"
#include "host/pty_relay.h"
#include "system/error_stop.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: vaultix [DISPLAY | NODISPLAY | word]\n"
    "       vaultix --check\n"
    "       vaultix --help | --version\n"
    "\n"
    "Backs up a bulletin-board system's ten essential data files, as the thirteen\n"
    "entries of vaultix.cfg in the current directory name them. Without a word it\n"
    "shows its own progress lines; DISPLAY shows the tools' output instead;\n"
    "NODISPLAY shows neither. The reasons for a failure go to standard error; the\n"
    "exit status is 0 when every file was backed up, 1 when one was not, and the\n"
    "run-time error number when the run stopped. Started by root on a board that\n"
    "another user owns (the owner of the directory of vaultix.cfg), it runs as that\n"
    "user. --check reads vaultix.cfg and shows each entry, the host path it becomes\n"
    "and whether it is there, the interpreter and whether the backup directory is\n"
    "writable, running no line; it exits 0 when all is ready, else 1. See vaultix(1).\n";

// Only as the whole command line: "--help DISPLAY" is still a command word.
bool AnsweredAsOption(int argc, char** argv) {
  return AnsweredHelpOrVersion(argc, argv, "vaultix", kHelp);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the run opens may land where its screen or a tool's messages go.
  OpenMissingStandardDescriptors();
  // Set before the steps below, so that an illegal call in one of them already ends through
  // StopOnIllegalCall.
  SetIllegalCallStop(StopOnIllegalCall);
  if (AnsweredAsOption(argc, argv)) return 0;
  const RelayEnd relay = RelayTerminalAcrossSwitch("vaultix", ".");
  if (relay.ended) return StatusAsTheRunEnded(relay);
  // Takes exactly one argument: with a second word beside it, --check goes to RunBackup like other
  // command words.
  if (argc == 2 && std::string_view(argv[1]) == "--check") return CheckConfiguration();
  RunBackup(argc, argv);
}
