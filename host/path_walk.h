// The one walk that opens a host path: from / or the current directory, one
// entry at a time, each looked up in the directory opened before it and
// never through a link at that step.  A link met on the way is read and its
// target walked in turn only when the walk's policy trusts its owner, so a
// link or a rename by someone else cannot send an open elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "host/unique_fd.h"

// What a walk trusts: links root or `trusted` owns, and, when written_only
// is set, only entries that belong to root or `trusted` and that no one else
// can write.  A sticky directory such as /tmp counts, for its next entry is
// checked for its owner in turn.
struct WalkPolicy {
  uid_t trusted = 0;
  bool written_only = false;
};

// The two policies there are: links of root or the running user, nothing
// else asked; or everything on the way written only by root or trusted.
WalkPolicy OwnLinksOnly();
WalkPolicy WrittenOnlyBy(uid_t trusted);

struct TrustedOpen {
  UniqueFd fd;            // opened with the flags given, or none
  std::string untrusted;  // why the path is not trusted; empty for a plain failure (errno)
  struct stat info {};    // of what was opened
};

// Opens path by the policy, the last entry with flags; errno is set on
// failure.  A written_only walk judges every directory above, so a relative
// path is made absolute first.
TrustedOpen OpenByWalk(const std::string& path, int flags, const WalkPolicy& policy);

// Opens path one entry at a time from /, following a link only when root or
// `trusted` owns it, and requires every directory on the way and the file
// itself to belong to root or `trusted` with no one else able to write them
// (a sticky directory excepted).
TrustedOpen OpenWrittenOnlyBy(const std::string& path, uid_t trusted, int flags);

// Opens path one entry at a time, following a link only when root or the
// running user owns it; nothing else is asked of what is on the way.  -1
// with errno (ELOOP for a link of another user); why gets the reason.
int OpenFollowingOwnLinks(const std::string& path, int flags, std::string* why = nullptr);

// Opens a directory for lookups; a link on the way is followed only when
// root or the running user owns it (ELOOP).  -1 with errno on failure.
int OpenDirectory(const std::string& path);

// Opens a host path the same way: its directory, then its last part as
// OpenInDirectory does.  -1 with errno on failure.
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0);
