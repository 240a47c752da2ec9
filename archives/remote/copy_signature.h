// What vouches for an off-site copy: a statement of the copy's name, the
// time its archive was written and the hashes of the encrypted bytes, signed
// with ssh-keygen -Y on the board's machine.  age says nothing of who
// encrypted a copy and the recipients file is public, so only this tells
// the sysop's copy from one that anyone holding the public key could make.
// The signature file beside a copy is the statement, then the signature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archives/common/archive_error.h"
#include "archives/disk/archive_dates.h"

struct CopyStatement {
  std::string name;               // the copy's name at the remote: 12-25-26.ZIP.age
  int64_t written_ns = 0;         // the archive's modification time
  int64_t archive_size = 0;       // before encryption
  int64_t sent_size = 0;          // the encrypted bytes
  std::string sha256, md5, sha1;  // of the encrypted bytes, lower-case hex
};

// The name of the signature file of a copy.
std::string SignatureNameOf(const std::string& copy_name);

// The statement's text, as signed.
std::string StatementText(const CopyStatement& statement);

// The signature file's statement, its text and the signature after it;
// empty when it reads, else why it is no signature file.
std::string ReadSignatureFile(std::string_view file, CopyStatement& statement,
                              std::string& statement_text, std::string& signature);

// Why the text cannot be the public key that checks the signatures (one
// ssh-ed25519 key), naming shown; empty when it is one.
std::string WhyNotVerifyKey(const std::string& text, const std::string& shown);

// Signs the statement with the private key file; the signature file's text,
// or in why the key's reason it could not be made.  The failure returned is
// our own, which ends the work.
ArchiveError SignStatement(const std::string& ssh_keygen, const std::string& key,
                           const std::string& statement_text, std::string& signature_file,
                           std::string& why);

// Whether the signature is the verify key's over the statement: why empty
// when it is, else ssh-keygen's reason.  Works in a private directory of
// scratch; the failure returned is our own.
ArchiveError WhyNotSignedBy(const std::string& ssh_keygen, const std::string& verify_key_text,
                            const std::string& statement_text, const std::string& signature,
                            std::string& why);

// The verify key file's text, or why it is none (empty text then).
std::string ReadVerifyKey(const std::string& path, std::string& why);

// The signature file of the copy name, of date's archive, checked whole:
// read, the verify key's, for that name, of an archive written on the day
// in the name (or the next, for a run that began before midnight).  why
// empty with the statement, else why the copy counts as unsigned.
ArchiveError WhyNotSignedCopy(const std::string& ssh_keygen, const std::string& verify_key_text,
                              std::string_view file, const std::string& name,
                              const ArchiveDate& date, CopyStatement& statement, std::string& why);
