// A board's live file beside the member of an archive that backed it up.
#pragma once

#include <string>

#include "archives/common/archive_error.h"

// "same", "changed since", or "live file unreadable: ..." for a live file
// already open and seen to be a regular file, into verdict.  Fails when the
// member cannot be read.
ArchiveError CompareWithMember(int live_fd, int members_dir, const std::string& name,
                               std::string& verdict);

// The same for the live file's host path, opened without following a link;
// also "live file missing", "live file is a link" or "live file is no
// regular file".
ArchiveError AgainstLiveFile(int members_dir, const std::string& name, const std::string& live,
                             std::string& verdict);
