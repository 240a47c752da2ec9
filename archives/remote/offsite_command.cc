// offsite: each dated archive that the remote lacks, or holds in another
// form than was sent, verified, encrypted to the sysop's public keys and
// streamed to the remote under a name of its own, checked there, and only
// then moved to its real name, signed and counted as sent.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/dated_archives.h"
#include "archives/disk/open_backup.h"
#include "archives/remote/archive_test_child.h"
#include "archives/remote/copy_signature.h"
#include "archives/remote/offsite_record.h"
#include "archives/remote/rclone_age.h"
#include "archives/remote/remote_commands.h"
#include "archives/remote/remote_copies.h"
#include "archives/remote/sending_keys.h"
#include "archives/remote/stream_hashes.h"
#include "archives/retention/retention.h"
#include "toolkit/real_tool.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr int kListingSeconds = 300;
constexpr int kCleanUpSeconds = 60;
constexpr const char kPartialMark[] = ".partial-";

int64_t ModifiedNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The remote copy is what was sent, as far as the remote can say.
bool Matches(const RemoteFile& file, int64_t size, const std::string& md5,
             const std::string& sha1) {
  return file.size == size && (file.md5.empty() || file.md5 == md5) &&
         (file.sha1.empty() || file.sha1 == sha1);
}

// Where the remote keeps no hash, the copy's first bytes as they were sent:
// a copy that anyone made with the public key differs there.
ArchiveError HeadAsSent(const Remote& remote, const std::string& name, const SentCopy& copy,
                        bool& as_sent) {
  std::string why;
  std::optional<std::string> head;
  if (ArchiveError error = ReadRemoteHead(remote, name, kCopyHeadBytes, head, why)) {
    return error;
  }
  if (!why.empty()) return Failure(why + "; nothing sent");
  as_sent = head && HashesOf(*head).sha256 == copy.head_sha256;
  return {};
}

// The copy and its signature are at the remote as they were sent, and the
// archive is as it was then.  A copy sent unsigned is sent again.
ArchiveError AlreadySent(const Remote& remote, const std::vector<SentCopy>& record,
                         const OpenedArchive& archive, const std::string& name,
                         const std::vector<RemoteFile>& listing, bool& sent) {
  sent = false;
  const RemoteFile* there = Find(listing, name);
  const RemoteFile* signature = Find(listing, SignatureNameOf(name));
  if (there == nullptr || signature == nullptr) return {};
  for (const SentCopy& copy : record) {
    if (copy.remote != remote.path || copy.name != archive.name) continue;
    const bool hashed = !there->md5.empty() || !there->sha1.empty();
    sent = !copy.sha256.empty() && copy.archive_size == archive.info.st_size &&
           copy.archive_mtime_ns == ModifiedNs(archive.info) &&
           Matches(*there, copy.sent_size, copy.md5, copy.sha1) &&
           Matches(*signature, copy.signature_size, copy.signature_md5, copy.signature_sha1);
    if (sent && !hashed) return HeadAsSent(remote, name, copy, sent);
    return {};
  }
  return {};
}

ArchiveError DeleteRemote(const Remote& remote, const std::string& name, bool quiet) {
  RcloneResult gone;
  if (ArchiveError error = RunRclone(remote, {"deletefile", RemoteObject(remote.path, name)},
                                     kCleanUpSeconds, gone)) {
    return error;
  }
  if (gone.status != 0 && !quiet) {
    Note(RemoteFailure(remote.path, "removing " + name, gone.errors));
  }
  return {};
}

// Parts that a run cut short left at the remote, found in the record.
ArchiveError RemoveLeftParts(const Board& board, const Remote& remote,
                             std::vector<SentCopy>& record,
                             const std::vector<RemoteFile>& listing) {
  std::vector<SentCopy> left;
  for (const SentCopy& copy : record) {
    if (copy.remote == remote.path && copy.name.find(kPartialMark) != std::string::npos)
      left.push_back(copy);
  }
  for (const SentCopy& part : left) {
    if (Find(listing, part.name) != nullptr) {
      if (ArchiveError error = DeleteRemote(remote, part.name, false)) return error;
    }
    if (ArchiveError error = ForgetCopy(board, record, remote.path, part.name)) return error;
  }
  return {};
}

std::string PartialNameOf(const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string random;
  for (int i = 0; i < 8; ++i) random += kLetters[arc4random_uniform(sizeof kLetters - 1)];
  return name + kPartialMark + random;
}

// Sends the archive as the copy name; problem: the archive's first one,
// with nothing left at the remote, when its test fails.
ArchiveError Send(const Board& board, const Remote& remote, const SendKeys& keys,
                  const OpenedArchive& archive, const std::string& name,
                  std::vector<SentCopy>& record, std::string& problem) {
  ArchiveTest test;
  if (ArchiveError error = StartArchiveTest(board, archive, test)) return error;
  // Another run to the same remote writes a part of its own, and each part
  // is moved to the name only once it is there whole.
  const std::string partial = PartialNameOf(name);
  if (ArchiveError error = RecordSent(board, record, {.remote = remote.path, .name = partial})) {
    return error;
  }
  ShowProgress("sending " + archive.name + " to " + ShownRemote(remote.path));
  std::string why;
  SentStream sent;
  const ArchiveError unsent =
      SendEncrypted(remote, archive.fd, static_cast<uint64_t>(archive.info.st_size),
                    keys.recipients, RemoteObject(remote.path, partial), sent, why);
  if (unsent) return unsent;
  ClearProgress();
  problem = AwaitArchiveTest(test);
  if (!why.empty()) {
    if (ArchiveError error = DeleteRemote(remote, partial, true)) return error;
    return Failure(why + "; it is not counted as sent");
  }
  if (!problem.empty()) {
    if (ArchiveError error = DeleteRemote(remote, partial, false)) return error;
    return ForgetCopy(board, record, remote.path, partial);
  }
  // The signature binds the name and the archive's time to the bytes.
  const CopyStatement statement{.name = name,
                                .written_ns = ModifiedNs(archive.info),
                                .archive_size = archive.info.st_size,
                                .sent_size = static_cast<int64_t>(sent.bytes),
                                .sha256 = sent.sha256,
                                .md5 = sent.md5,
                                .sha1 = sent.sha1};
  std::string signature;
  if (ArchiveError error = SignStatement(remote.tools.ssh_keygen, keys.signing_key,
                                         StatementText(statement), signature, why)) {
    return error;
  }
  if (!why.empty()) {
    if (ArchiveError error = DeleteRemote(remote, partial, true)) return error;
    return Failure(why + "; " + name + " is not counted as sent");
  }
  // rclone rcat compares the size, and the hash where the remote keeps one,
  // of what it took with what the remote then holds, and fails otherwise:
  // asking again would be the server reading the whole part once more.
  // The part's move and its signature go at once; until both are there,
  // fetch refuses the copy, and the next run sends it again.  Without
  // --ignore-times rclone keeps a copy of the same size and time that is
  // there already, damaged or not, and drops the part.
  const std::string signature_name = SignatureNameOf(name);
  const StartedRclone signing = StartSmallRemoteWrite(remote, signature_name, signature);
  const StartedRclone moving =
      StartRclone(remote,
                  {"moveto", "--ignore-times", RemoteObject(remote.path, partial),
                   RemoteObject(remote.path, name)},
                  kListingSeconds);
  RcloneResult moved;
  const ArchiveError unmoved = AwaitRclone(moving, moved);
  const ArchiveError unsigned_ = FinishSmallRemoteWrite(signing, signature_name, why);
  StopOnSignal(0);
  if (unmoved) return unmoved;
  if (moved.status != 0) {
    return Failure(RemoteFailure(remote.path, "naming " + name, moved.errors) +
                   "; it is not counted as sent");
  }
  if (unsigned_) return unsigned_;
  if (!why.empty()) return Failure(why + "; " + name + " is not counted as sent");
  const SentStream signed_file = HashesOf(signature);
  // The part is forgotten in the same write of the record.
  std::erase_if(record, [&](const SentCopy& old) {
    return old.remote == remote.path && old.name == partial;
  });
  const ArchiveError unrecorded =
      RecordSent(board, record,
                 {.remote = remote.path,
                  .name = archive.name,
                  .archive_size = archive.info.st_size,
                  .archive_mtime_ns = ModifiedNs(archive.info),
                  .sent_size = static_cast<int64_t>(sent.bytes),
                  .md5 = sent.md5,
                  .sha1 = sent.sha1,
                  .sha256 = sent.sha256,
                  .signature_size = static_cast<int64_t>(signed_file.bytes),
                  .signature_md5 = signed_file.md5,
                  .signature_sha1 = signed_file.sha1,
                  .head_sha256 = HashesOf(sent.head).sha256});
  if (unrecorded) return unrecorded;
  Say("sent " + archive.name + " to " + ShownRemote(remote.path) + " as " + name + " (" +
      std::to_string(sent.bytes) + " bytes, encrypted, signed)");
  return {};
}

ArchiveError PruneRemote(const Board& board, const Remote& remote, const RetentionRules& rules,
                         bool dry_run) {
  const std::string shown = ShownRemote(remote.path);
  std::vector<RemoteFile> listing;
  if (ArchiveError error = ListRemote(remote, "; nothing pruned", listing)) return error;
  std::vector<std::pair<ArchiveDate, std::string>> copies;
  for (const RemoteFile& file : listing) {
    if (file.directory || !file.name.ends_with(".age")) continue;
    const std::string archive = file.name.substr(0, file.name.size() - 4);
    const auto date = DateOfArchiveName(archive, board.extension);
    if (date && archive == StampOf(*date) + board.extension) copies.emplace_back(*date, file.name);
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<ArchiveDate> dates;
  for (const auto& copy : copies) dates.push_back(copy.first);
  const std::vector<RetentionVerdict> verdicts = DecideRetention(dates, rules, Today());
  for (size_t at = 0; at < copies.size(); ++at) {
    const std::string& name = copies[at].second;
    const std::string age =
        " (" + std::to_string(DayNumberOf(Today()) - DayNumberOf(copies[at].first)) + " days old)";
    if (verdicts[at].keep()) {
      if (dry_run) Say("would keep " + name + " at " + shown + age);
      continue;
    }
    if (dry_run) {
      Say("would remove " + name + " from " + shown + age);
      continue;
    }
    RcloneResult gone;
    if (ArchiveError error = RunRclone(remote, {"deletefile", RemoteObject(remote.path, name)},
                                       kCleanUpSeconds, gone)) {
      return error;
    }
    if (gone.status != 0) {
      return Failure(RemoteFailure(remote.path, "removing " + name, gone.errors));
    }
    // The signature goes after its copy: a signature alone is harmless.
    if (Find(listing, SignatureNameOf(name)) != nullptr) {
      if (ArchiveError error = DeleteRemote(remote, SignatureNameOf(name), false)) {
        return error;
      }
    }
    // Gone by the rules, and so not missing.
    std::vector<SentCopy> record = ReadOffsiteRecord(board);
    for (const SentCopy& copy : std::vector<SentCopy>(record)) {
      if (copy.remote == remote.path &&
          DateOfArchiveName(copy.name, board.extension) == copies[at].first) {
        if (ArchiveError error = ForgetCopy(board, record, remote.path, copy.name)) return error;
      }
    }
    Say("removed " + name + " from " + shown + age);
  }
  return {};
}

}  // namespace

CommandEnd SendOffsite(const Board& board, const std::string& to, const std::string& recipients,
                       const std::string& signing_key, const std::optional<RetentionRules>& prune,
                       bool dry_run) {
  Remote remote;
  if (ArchiveError error = FindRemote(to, "--to", remote)) return error;
  if (board.archiver == Archiver::kNone) {
    return Failure("with the archiver NONE there is no dated archive to send");
  }
  // A preview sends nothing and needs no key.
  if (dry_run) {
    if (ArchiveError error = PruneRemote(board, remote, *prune, true)) return error;
    return 0;
  }
  if (ArchiveError error = CheckRecipients(remote.tools, recipients)) return error;
  if (ArchiveError error = CheckSigningKey(remote.tools, signing_key)) return error;
  std::vector<RemoteFile> listing;
  if (ArchiveError error = ListRemote(remote, "; nothing sent", listing)) return error;
  std::vector<SentCopy> record = ReadOffsiteRecord(board);
  if (ArchiveError error = RemoveLeftParts(board, remote, record, listing)) return error;

  int refused = 0, current = 0;
  std::set<ArchiveDate> seen;
  std::vector<DatedArchive> dated_archives;
  if (ArchiveError error = DatedArchives(board, dated_archives)) return error;
  for (const DatedArchive& dated : dated_archives) {
    // Of names that differ only in case, the one the backup run updates.
    if (!seen.insert(dated.date).second) continue;
    DatedArchive updated;
    if (ArchiveError error = DatedArchiveOf(board, dated.date, updated)) return error;
    if (updated.name != dated.name) continue;
    // An old archive renamed to a newer day is never signed as that day's.
    if (!dated.not_its_day.empty()) {
      Note(dated.name + " in " + board.backup_shown + " " + dated.not_its_day + "; not sent");
      ++refused;
      continue;
    }
    std::string why;
    const OpenedArchive archive = OpenArchive(board, dated.name, why);
    if (!why.empty()) {
      Note(archive.shown + " " + why + "; not sent");
      ++refused;
      if (archive.fd >= 0) close(archive.fd);
      continue;
    }
    const std::string name = RemoteCopyName(board, dated.date);
    bool sent = false;
    std::string problem;
    if (ArchiveError error = AlreadySent(remote, record, archive, name, listing, sent)) {
      return error;
    }
    if (sent) {
      ++current;
    } else if (ArchiveError error =
                   Send(board, remote, {recipients, signing_key}, archive, name, record, problem)) {
      return error;
    } else if (!problem.empty()) {
      Note(archive.shown + " is not whole and complete (" + problem + "); not sent");
      ++refused;
    }
    close(archive.fd);
  }
  if (current > 0) {
    Say(std::to_string(current) + (current == 1 ? " archive was" : " archives were") + " at " +
        ShownRemote(remote.path) + " already");
  }
  // A copy is removed from the remote only after a run that sent everything.
  if (prune && refused == 0) {
    if (ArchiveError error = PruneRemote(board, remote, *prune, false)) return error;
  }
  if (prune && refused > 0)
    Note("nothing pruned at " + ShownRemote(remote.path) + ", since not everything was sent");
  return refused == 0 ? 0 : kFoundProblem;
}
