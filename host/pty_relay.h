// Root's terminal when a run becomes the board's owner.  A process of that
// user that held root's terminal, or that could trace one that does, could
// push a line into root's shell (TIOCSTI) or read what root types next.  So a
// run that will switch, started at a terminal, is split as a privileged
// program run at a terminal is: the process started stays root, is never
// dumpable, keeps the terminal and relays between it and a new
// pseudo-terminal; a monitor, root too, leads a new session on that
// pseudo-terminal; the run goes on in a process group of its own there, and
// switches.  Nothing of the board's user ever holds root's terminal.
#pragma once

#include <string>
#include <string_view>

struct RelayEnd {
  bool ended = false;  // in the relay and the monitor: the run has ended, end so too
  int exit_status = 0;
  int signal = 0;  // the signal the run died of, or 0
};

// For root, with a terminal, on a board that another user owns (the owner
// of board_dir): starts the relay, says on standard error as whom the run
// works ("PROGRAM: working as USER, the owner of DIR"), and returns in the
// run with ended false; in the relay and the monitor it returns once the
// run has ended.  Elsewhere it returns at once with ended false.  When the
// relay cannot be set up, the switch refuses later (own_terminal.h).
RelayEnd RelayTerminalAcrossSwitch(std::string_view program, const std::string& board_dir);

// For the relay's main to end as the run ended: raises the run's signal,
// which ends this process, or returns the run's exit status.
int StatusAsTheRunEnded(const RelayEnd& end);
