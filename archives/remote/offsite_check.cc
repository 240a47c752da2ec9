// offsite --check: what the remote holds, judged with the public verify key
// alone, as a monthly timer runs it.  Every copy is read back once and its
// SHA-256 compared with the signed one, since the remote's own hashes (where
// it keeps any) are the remote's word; the record of what was sent then
// tells an older, validly signed copy put back from the one last sent.
#include <algorithm>
#include <map>
#include <set>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/remote/copy_signature.h"
#include "archives/remote/offsite_record.h"
#include "archives/remote/rclone_age.h"
#include "archives/remote/remote_commands.h"
#include "archives/remote/remote_copies.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kThen[] = "; nothing checked";

// "hex  name" lines of rclone hashsum, for the names we look for.
std::map<std::string, std::string> ReadHashsums(const std::string& output) {
  std::map<std::string, std::string> sums;
  size_t start = 0;
  while (start < output.size()) {
    // A last line without a new line gives npos, which min turns into the end of the output, so
    // that line is read too.
    const size_t end = std::min(output.find('\n', start), output.size());
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    // A line is 64 digits, two spaces and the name from position 66 on; more than 66 characters
    // means the name is not empty. Lines of another shape are passed over, and a copy left without
    // a sum is later reported as changed.
    if (line.size() > 66 && line[64] == ' ' && line[65] == ' ') {
      sums[line.substr(66)] = line.substr(0, 64);
    }
  }
  return sums;
}

ArchiveError HashRemoteCopies(const Remote& remote, uint64_t bytes,
                              std::map<std::string, std::string>& sums) {
  RcloneResult hashed;
  if (ArchiveError error = RunRclone(remote,
                                     {"hashsum", "sha256", "--download", "--max-depth", "1",
                                      "--include", "*.age", remote.path},
                                     TransferTimeLimit(bytes), hashed)) {
    return error;
  }
  // A failed run ends the check rather than passing on partial sums, which would show the copies
  // it did not read as changed.
  if (hashed.status != 0) {
    return Failure(RemoteFailure(remote.path, "reading its copies", hashed.errors) + kThen);
  }
  sums = ReadHashsums(hashed.output);
  return {};
}

struct Findings {
  int good = 0, missing = 0, changed = 0, unsigned_ = 0;
};

}  // namespace

// Joins three sources by copy name: the remote's listing, the record of what was sent, and the
// hashes of the bytes read back. A name gets the first verdict that applies of MISSING, UNSIGNED,
// CHANGED and good, and counts once in Findings. A failure to list, read or run a tool returns an
// error instead of a verdict.
CommandEnd CheckOffsite(const Board& board, const std::string& to, const std::string& verify_key) {
  Remote remote;
  if (ArchiveError error = FindRemote(to, "--to", remote)) return error;
  if (board.archiver == Archiver::kNone) {
    return Failure("with the archiver NONE there is no dated archive sent");
  }
  std::string why;
  const std::string key = ReadVerifyKey(verify_key, why);
  if (!why.empty()) return Failure(why + kThen);
  std::vector<RemoteFile> listing;
  if (ArchiveError error = ListRemote(remote, kThen, listing)) return error;

  // The copies the record says were sent there last, by the copy's name.
  std::map<std::string, SentCopy> sent;
  for (const SentCopy& copy : ReadOffsiteRecord(board)) {
    const auto date = DateOfArchiveName(copy.name, board.extension);
    // Assigning replaces an earlier entry, so of several records for one name the last read
    // counts. Records whose name gives no date are left out, which lets the loop over sent below
    // dereference the date unchecked.
    if (copy.remote == remote.path && date) sent[RemoteCopyName(board, *date)] = copy;
  }
  std::map<std::string, ArchiveDate> names;
  uint64_t bytes = 0;
  bool any_copy = false;
  for (const RemoteFile& file : listing) {
    std::string copy = file.name;
    // A signature stands for its copy: 12-25-26.ZIP.age.sig and 12-25-26.ZIP.age both give
    // 12-25-26.ZIP.age, which names holds once. With only the signature there the name still
    // enters, and is reported missing.
    if (copy.ends_with(".sig")) copy.resize(copy.size() - 4);
    if (!copy.ends_with(".age")) continue;
    const auto date = DateOfArchiveName(copy.substr(0, copy.size() - 4), board.extension);
    if (date && RemoteCopyName(board, *date) == copy) names.emplace(copy, *date);
    if (file.name == copy && date) any_copy = true;
    // Not limited to dated names, as the *.age filter of hashsum reads the others too and the time
    // limit has to allow for them.
    if (file.name == copy && file.size > 0) bytes += static_cast<uint64_t>(file.size);
  }
  for (const auto& [name, copy] : sent) {
    names.emplace(name, *DateOfArchiveName(copy.name, board.extension));
  }
  // A remote emptied, or its directory gone, leaves every copy missing.
  std::map<std::string, std::string> sums;
  if (any_copy) {
    if (ArchiveError error = HashRemoteCopies(remote, bytes, sums)) return error;
  }

  Findings found;
  // Newest first, as list shows the archives.
  std::vector<std::pair<ArchiveDate, std::string>> order;
  for (const auto& [name, date] : names) order.emplace_back(date, name);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });
  for (const auto& [date, name] : order) {
    const RemoteFile* there = Find(listing, name);
    const auto record = sent.find(name);
    if (there == nullptr) {
      Say("MISSING: " + name +
          (record != sent.end() ? " was sent, and is not at the remote"
                                : " is not at the remote, only its signature"));
      ++found.missing;
      continue;
    }
    std::string unsigned_why;
    CopyStatement statement;
    std::optional<std::string> file;
    if (ArchiveError error = ReadSmallRemoteFile(remote, SignatureNameOf(name), file, why)) {
      return error;
    }
    // Failing to read the signature ends the whole check, while a signature that is absent or
    // refused is a finding about this copy alone.
    if (!why.empty()) return Failure(why + kThen);
    if (!file) {
      unsigned_why = "there is no " + SignatureNameOf(name);
    } else if (ArchiveError error = WhyNotSignedCopy(remote.tools.ssh_keygen, key, *file, name,
                                                     date, statement, unsigned_why)) {
      return error;
    }
    if (!unsigned_why.empty()) {
      Say("UNSIGNED: " + name + " (" + unsigned_why + ")");
      ++found.unsigned_;
      continue;
    }
    const auto sum = sums.find(name);
    std::string changed;
    // Size comes first, as its message says more, then the hash. Only bytes that match their
    // signed statement get as far as the record, so a difference there means another validly
    // signed copy. A record without a hash decides nothing.
    if (there->size != statement.sent_size) {
      changed = "it is " + std::to_string(there->size) + " bytes, signed as " +
                std::to_string(statement.sent_size);
    } else if (sum == sums.end() || sum->second != statement.sha256) {
      changed = "its bytes are not the ones signed";
    } else if (record != sent.end() && !record->second.sha256.empty() &&
               record->second.sha256 != statement.sha256) {
      changed = "signed, but an older copy than the one last sent";
    }
    if (!changed.empty()) {
      Say("CHANGED: " + name + " (" + changed + ")");
      ++found.changed;
      continue;
    }
    Say("good: " + name + " (" + std::to_string(statement.sent_size) + " bytes, signed)");
    ++found.good;
  }
  const int bad = found.missing + found.changed + found.unsigned_;
  Say(std::to_string(names.size()) + (names.size() == 1 ? " copy" : " copies") + " at " +
      ShownRemote(remote.path) + ": " + std::to_string(found.good) + " good, " +
      std::to_string(found.missing) + " missing, " + std::to_string(found.changed) + " changed, " +
      std::to_string(found.unsigned_) + " unsigned");
  // One bad copy is enough for kFoundProblem, which sets a finished check with findings apart from
  // one that could not be carried out.
  return bad == 0 ? 0 : kFoundProblem;
}
