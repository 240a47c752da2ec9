// The keys a send needs, tried before anything is read or sent: the
// recipients age encrypts to, and the key each copy is signed with.
#pragma once

#include <string>

#include "archives/common/archive_error.h"
#include "archives/remote/rclone_age.h"

struct SendKeys {
  std::string recipients, signing_key;
};

// Our line check names the bad line; age's own trial then catches what
// only it knows (a key's checksum).
ArchiveError CheckRecipients(const OffsiteTools& tools, const std::string& path);
// A trial signature, so that a key ssh-keygen cannot use stops the run.
ArchiveError CheckSigningKey(const OffsiteTools& tools, const std::string& key);
