// Which terminal is the run's own: the pseudo-terminal its relay made, so
// that the switch of user can refuse while any other terminal is held.
#pragma once

#include <sys/types.h>

#include <string>

// Set in the run, once it stands on the relay's pseudo-terminal.
void NoteOwnTerminal(dev_t device);

// Why the relay could not be set up, for the switch's refusal.
void NoteRelayFailure(const std::string& why);

// Closes inherited terminals past the standard three that are not the
// run's own, root's among them.
void CloseOtherTerminals();

// Why becoming another user now would leave that user a terminal that is
// not the run's own pseudo-terminal; empty when it would not.
std::string WhyATerminalWouldBeLeft();
