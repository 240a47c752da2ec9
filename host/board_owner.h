// Whom a run acts as.  A board belongs to the owner of the directory that
// holds its vaultix.cfg; root on another user's board becomes that user
// before anything of the board is opened.  What chooses where a run writes
// (the configuration) or what it executes (the interpreter) counts only when
// it is written only by root or that user: see OpenWrittenOnlyBy in
// path_walk.h.
#pragma once

#include <sys/types.h>

#include <string>

// The owner of a board's directory; false with errno when it cannot be read.
bool BoardOwnerOf(const std::string& board_dir, uid_t& owner);

// For root on a board another user owns: takes on that user's supplementary
// groups, then their gid, then their uid, and checks that root cannot be
// regained.  Nothing is done for a board root owns or for a run that is not
// root.  Empty when done, else why the run cannot go on.
// The switch leaves no terminal of root's to that user (see pty_relay.h),
// and sets HOME, USER and LOGNAME to theirs, dropping root's XDG places.
std::string BecomeBoardOwner(const std::string& board_dir);

// The name of the user BecomeBoardOwner made this process; empty when it
// made none, so that a reason can say whose rights were lacking.
std::string SwitchedToUser();
