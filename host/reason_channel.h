// How a tool started by the backup run hands it the reason for a failure:
// a descriptor the run keeps, named in the environment, so that the tool's
// standard error can stay on the screen with the rest of its output.
#pragma once

// The environment entry that names the descriptor.
inline constexpr char kReasonChannelEntry[] = "VAULTIX_REASONS_FD";

// Makes fd the channel of every command started from now on: it is left
// open across exec and named in our environment; -1 withdraws it.
void OfferReasonChannel(int fd);

// Where this tool writes the reason for its failure: the run's channel when
// it was started with one that is open for writing, else standard error.
int ReasonChannel();
