// What offsite has sent: for each remote and archive, the archive as it was
// (size and time) and what the remote was given (size and hashes, of the
// copy and of its signature file).  Kept in
// the backup directory, since the copies themselves cannot be read back
// without the private key: it is how a changed archive or a changed remote
// copy is told from one that is there already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "board/board.h"

struct ArchiveDate;

// The name of a date's copy at a remote: the archive's, and ".age".
std::string RemoteCopyName(const Board& board, const ArchiveDate& date);

struct SentCopy {
  std::string remote, name;  // the archive's name in the backup directory
  int64_t archive_size = 0;
  int64_t archive_mtime_ns = 0;
  int64_t sent_size = 0;
  std::string md5, sha1;  // of the encrypted bytes sent
  std::string sha256;     // empty for a copy sent before copies were signed
  // The signature file sent beside it: its size and hashes.
  int64_t signature_size = 0;
  std::string signature_md5, signature_sha1;
  // SHA-256 of the copy's first bytes, for a remote that keeps no hash.
  std::string head_sha256;
};

// The record; empty when there is none yet.  A record that is not ours, or
// a line that cannot be read, counts as nothing sent.
std::vector<SentCopy> ReadOffsiteRecord(const Board& board);

// Replaces the copy of the same remote and name, or adds it, and writes the
// record whole: a crash leaves the old record or the new one.
ArchiveError RecordSent(const Board& board, std::vector<SentCopy>& record, const SentCopy& copy);

// Removes that copy from the record, written as above.
ArchiveError ForgetCopy(const Board& board, std::vector<SentCopy>& record,
                        const std::string& remote, const std::string& name);

// The line for one copy, and back; false for a line that is not one.
std::string RecordLineOf(const SentCopy& copy);
bool ParseRecordLine(const std::string& line, SentCopy& copy);
