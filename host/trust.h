// Who a run trusts.  A board belongs to the owner of the directory that
// holds its vaultix.cfg; root on another user's board becomes that user
// before anything of the board is opened.  What chooses where a run writes
// (the configuration) or what it executes (the interpreter) counts only when
// it, and every directory above it, belongs to root or the one trusted user
// and no one else can write it; a sticky directory such as /tmp counts, for
// its next entry is checked for its owner in turn.  A link is followed only
// when root or the trusted user owns it.
#pragma once

#include <sys/stat.h>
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

struct TrustedOpen {
  int fd = -1;            // opened with the flags given, or -1
  std::string untrusted;  // why the path is not trusted; empty for a plain failure (errno)
  struct stat info {};    // of what was opened
};

// Opens path one entry at a time from /, following a link only when root or
// `trusted` owns it, and requires every directory on the way and the file
// itself to belong to root or `trusted` with no one else able to write them
// (a sticky directory excepted).
TrustedOpen OpenWrittenOnlyBy(const std::string& path, uid_t trusted, int flags);

// Opens path one entry at a time, following a link only when root or the
// running user owns it; nothing else is asked of what is on the way.  -1
// with errno (ELOOP for a link of another user); why gets the reason.
int OpenFollowingOwnLinks(const std::string& path, int flags, std::string* why = nullptr);
