// offsite: each dated archive that the remote lacks, or holds in another
// form than was sent, verified, encrypted to the sysop's public keys and
// streamed to the remote under a name of its own, checked there, and only
// then moved to its real name, signed and counted as sent.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/copy_signature.h"
#include "archives/dated_archives.h"
#include "archives/offsite_record.h"
#include "archives/open_backup.h"
#include "archives/output.h"
#include "archives/rclone_age.h"
#include "archives/recipients.h"
#include "archives/remote_copies.h"
#include "archives/retention.h"
#include "archives/stream_hashes.h"
#include "platform/common/real_tool.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr int kListingSeconds = 300;
constexpr int kCleanUpSeconds = 60;
constexpr const char kPartialMark[] = ".partial-";

int64_t ModifiedNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Our line check names the bad line; age's own trial then catches what
// only it knows (a key's checksum), before anything is read or sent.
void CheckRecipients(const OffsiteTools& tools, const std::string& path) {
  const int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) Fail("the recipients file " + path + " cannot be read: " + SystemError());
  BlockFromNowOn(fd);
  const std::string text = ReadAllOf(fd);
  close(fd);
  const std::string why = WhyNotRecipients(text, path);
  if (!why.empty()) Fail(why + "; nothing sent");
  const int said = memfd_create("age's messages", MFD_CLOEXEC);
  ToolRun trial{.program = tools.age, .args = {"--encrypt", "--recipients-file", path}};
  trial.output = said;
  trial.time_limit_seconds = 60;
  if (RunTool(trial) != 0) {
    Fail("age refuses the recipients file " + path + " (" + AgeSaid(ReadAllOf(said)) +
         "); nothing sent");
  }
  close(said);
}

// A trial signature, so that a key ssh-keygen cannot use stops the run
// before anything is sent.
void CheckSigningKey(const OffsiteTools& tools, const std::string& key) {
  const int fd = OpenNoFollow(key, O_RDONLY);
  if (fd < 0) Fail("the signing key " + key + " cannot be read: " + SystemError());
  close(fd);
  std::string signature;
  const std::string why = SignStatement(tools.ssh_keygen, key, "trial\n", signature);
  if (!why.empty()) Fail(why + "; nothing sent");
}

// The remote copy is what was sent, as far as the remote can say.
bool Matches(const RemoteFile& file, int64_t size, const std::string& md5,
             const std::string& sha1) {
  return file.size == size && (file.md5.empty() || file.md5 == md5) &&
         (file.sha1.empty() || file.sha1 == sha1);
}

// Where the remote keeps no hash, the copy's first bytes as they were sent:
// a copy that anyone made with the public key differs there.
bool HeadAsSent(const OffsiteTools& tools, const std::string& remote, const std::string& name,
                const SentCopy& copy) {
  std::string why;
  const std::optional<std::string> head = ReadRemoteHead(tools, remote, name, kCopyHeadBytes, why);
  if (!why.empty()) Fail(why + "; nothing sent");
  return head && HashesOf(*head).sha256 == copy.head_sha256;
}

// The copy and its signature are at the remote as they were sent, and the
// archive is as it was then.  A copy sent unsigned is sent again.
bool AlreadySent(const OffsiteTools& tools, const std::vector<SentCopy>& record,
                 const std::string& remote, const OpenedArchive& archive, const std::string& name,
                 const std::vector<RemoteFile>& listing) {
  const RemoteFile* there = Find(listing, name);
  const RemoteFile* signature = Find(listing, SignatureNameOf(name));
  if (there == nullptr || signature == nullptr) return false;
  for (const SentCopy& copy : record) {
    if (copy.remote != remote || copy.name != archive.name) continue;
    const bool hashed = !there->md5.empty() || !there->sha1.empty();
    return !copy.sha256.empty() && copy.archive_size == archive.info.st_size &&
           copy.archive_mtime_ns == ModifiedNs(archive.info) &&
           Matches(*there, copy.sent_size, copy.md5, copy.sha1) &&
           Matches(*signature, copy.signature_size, copy.signature_md5, copy.signature_sha1) &&
           (hashed || HeadAsSent(tools, remote, name, copy));
  }
  return false;
}

void DeleteRemote(const OffsiteTools& tools, const std::string& remote, const std::string& name,
                  bool quiet) {
  const RcloneResult gone =
      RunRclone(tools, {"deletefile", RemoteObject(remote, name)}, remote, kCleanUpSeconds);
  if (gone.status != 0 && !quiet) {
    Note(RemoteFailure(remote, "removing " + name, gone.errors));
  }
}

// Parts that a run cut short left at the remote, found in the record.
void RemoveLeftParts(const Board& board, const OffsiteTools& tools, const std::string& remote,
                     std::vector<SentCopy>& record, const std::vector<RemoteFile>& listing) {
  std::vector<SentCopy> left;
  for (const SentCopy& copy : record) {
    if (copy.remote == remote && copy.name.find(kPartialMark) != std::string::npos)
      left.push_back(copy);
  }
  for (const SentCopy& part : left) {
    if (Find(listing, part.name) != nullptr) DeleteRemote(tools, remote, part.name, false);
    ForgetCopy(board, record, remote, part.name);
  }
}

std::string PartialNameOf(const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string random;
  for (int i = 0; i < 8; ++i) random += kLetters[arc4random_uniform(sizeof kLetters - 1)];
  return name + kPartialMark + random;
}

struct SendKeys {
  std::string recipients, signing_key;
};

// The archive's own test, as verify runs it, in a child of ours on a
// descriptor of its own, so that it reads the archive while age does
// rather than before: the copy is named and signed only once it passed.
struct ArchiveTest {
  pid_t pid = -1;
  int result = -1;
};

ArchiveTest StartArchiveTest(const Board& board, const OpenedArchive& archive) {
  ArchiveTest test{.result = memfd_create("the archive's test", MFD_CLOEXEC)};
  const int fd = OpenInDirectory(board.backup_fd, archive.name, O_RDONLY);
  struct stat info {};
  if (test.result < 0 || fd < 0 || fstat(fd, &info) != 0 || info.st_ino != archive.info.st_ino ||
      info.st_dev != archive.info.st_dev) {
    Fail("cannot read " + archive.shown + " again to test it: " + SystemError());
  }
  BlockFromNowOn(fd);
  test.pid = fork();
  if (test.pid < 0) Fail("cannot test " + archive.shown + ": " + SystemError());
  if (test.pid == 0) {
    OpenedArchive own = archive;
    own.fd = fd;
    const std::vector<std::string> problems = ProblemsOf(board, own);
    WriteAll(test.result, problems.empty() ? std::string() : problems.front());
    _exit(0);
  }
  close(fd);
  return test;
}

// The test's first problem; empty when the archive is whole and complete.
std::string AwaitArchiveTest(const ArchiveTest& test) {
  int status = 0;
  while (waitpid(test.pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string problem = ReadAllOf(test.result);
  close(test.result);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = "its test could not be run";
  return problem;
}

// Sends the archive as the copy name; the archive's first problem, with
// nothing left at the remote, when its test fails.
std::string Send(const Board& board, const OffsiteTools& tools, const std::string& remote,
                 const SendKeys& keys, const OpenedArchive& archive, const std::string& name,
                 std::vector<SentCopy>& record) {
  const ArchiveTest test = StartArchiveTest(board, archive);
  // Another run to the same remote writes a part of its own, and each part
  // is moved to the name only once it is there whole.
  const std::string partial = PartialNameOf(name);
  RecordSent(board, record, {.remote = remote, .name = partial});
  ShowProgress("sending " + archive.name + " to " + ShownRemote(remote));
  std::string why;
  const SentStream sent =
      SendEncrypted(tools, archive.fd, static_cast<uint64_t>(archive.info.st_size), keys.recipients,
                    remote, RemoteObject(remote, partial), why);
  ClearProgress();
  const std::string problem = AwaitArchiveTest(test);
  if (!why.empty()) {
    DeleteRemote(tools, remote, partial, true);
    Fail(why + "; it is not counted as sent");
  }
  if (!problem.empty()) {
    DeleteRemote(tools, remote, partial, false);
    ForgetCopy(board, record, remote, partial);
    return problem;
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
  why = SignStatement(tools.ssh_keygen, keys.signing_key, StatementText(statement), signature);
  if (!why.empty()) {
    DeleteRemote(tools, remote, partial, true);
    Fail(why + "; " + name + " is not counted as sent");
  }
  // rclone rcat compares the size, and the hash where the remote keeps one,
  // of what it took with what the remote then holds, and fails otherwise:
  // asking again would be the server reading the whole part once more.
  // The part's move and its signature go at once; until both are there,
  // fetch refuses the copy, and the next run sends it again.  Without
  // --ignore-times rclone keeps a copy of the same size and time that is
  // there already, damaged or not, and drops the part.
  const std::string signature_name = SignatureNameOf(name);
  const StartedRclone signing = StartSmallRemoteWrite(tools, remote, signature_name, signature);
  const StartedRclone moving = StartRclone(
      tools,
      {"moveto", "--ignore-times", RemoteObject(remote, partial), RemoteObject(remote, name)},
      kListingSeconds);
  const RcloneResult moved = AwaitRclone(moving, remote);
  why = FinishSmallRemoteWrite(signing, remote, signature_name);
  StopOnSignal(0);
  if (moved.status != 0) {
    Fail(RemoteFailure(remote, "naming " + name, moved.errors) + "; it is not counted as sent");
  }
  if (!why.empty()) Fail(why + "; " + name + " is not counted as sent");
  const SentStream signed_file = HashesOf(signature);
  // The part is forgotten in the same write of the record.
  std::erase_if(record,
                [&](const SentCopy& old) { return old.remote == remote && old.name == partial; });
  RecordSent(board, record,
             {.remote = remote,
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
  Say("sent " + archive.name + " to " + ShownRemote(remote) + " as " + name + " (" +
      std::to_string(sent.bytes) + " bytes, encrypted, signed)");
  return "";
}

void PruneRemote(const Board& board, const OffsiteTools& tools, const std::string& remote,
                 const RetentionRules& rules, bool dry_run) {
  const std::vector<RemoteFile> listing = ListRemote(tools, remote, "; nothing pruned");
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
      if (dry_run) Say("would keep " + name + " at " + ShownRemote(remote) + age);
      continue;
    }
    if (dry_run) {
      Say("would remove " + name + " from " + ShownRemote(remote) + age);
      continue;
    }
    const RcloneResult gone =
        RunRclone(tools, {"deletefile", RemoteObject(remote, name)}, remote, kCleanUpSeconds);
    if (gone.status != 0) Fail(RemoteFailure(remote, "removing " + name, gone.errors));
    // The signature goes after its copy: a signature alone is harmless.
    if (Find(listing, SignatureNameOf(name)) != nullptr)
      DeleteRemote(tools, remote, SignatureNameOf(name), false);
    // Gone by the rules, and so not missing.
    std::vector<SentCopy> record = ReadOffsiteRecord(board);
    for (const SentCopy& copy : std::vector<SentCopy>(record)) {
      if (copy.remote == remote &&
          DateOfArchiveName(copy.name, board.extension) == copies[at].first)
        ForgetCopy(board, record, remote, copy.name);
    }
    Say("removed " + name + " from " + ShownRemote(remote) + age);
  }
}

}  // namespace

int SendOffsite(const Board& board, const std::string& remote, const std::string& recipients,
                const std::string& signing_key, const std::optional<RetentionRules>& prune,
                bool dry_run) {
  const OffsiteTools tools = FindOffsiteTools();
  CheckRemote(remote, "--to");
  if (board.archiver == Archiver::kNone) {
    Fail("with the archiver NONE there is no dated archive to send");
  }
  // A preview sends nothing and needs no key.
  if (dry_run) {
    PruneRemote(board, tools, remote, *prune, true);
    return 0;
  }
  CheckRecipients(tools, recipients);
  CheckSigningKey(tools, signing_key);
  const std::vector<RemoteFile> listing = ListRemote(tools, remote, "; nothing sent");
  std::vector<SentCopy> record = ReadOffsiteRecord(board);
  RemoveLeftParts(board, tools, remote, record, listing);

  int refused = 0, current = 0;
  std::set<ArchiveDate> seen;
  for (const DatedArchive& dated : DatedArchives(board)) {
    // Of names that differ only in case, the one the backup run updates.
    if (!seen.insert(dated.date).second || DatedArchiveOf(board, dated.date).name != dated.name)
      continue;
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
    if (AlreadySent(tools, record, remote, archive, name, listing)) {
      ++current;
    } else if (const std::string problem =
                   Send(board, tools, remote, {recipients, signing_key}, archive, name, record);
               !problem.empty()) {
      Note(archive.shown + " is not whole and complete (" + problem + "); not sent");
      ++refused;
    }
    close(archive.fd);
  }
  if (current > 0) {
    Say(std::to_string(current) + (current == 1 ? " archive was" : " archives were") + " at " +
        ShownRemote(remote) + " already");
  }
  // A copy is removed from the remote only after a run that sent everything.
  if (prune && refused == 0) PruneRemote(board, tools, remote, *prune, false);
  if (prune && refused > 0)
    Note("nothing pruned at " + ShownRemote(remote) + ", since not everything was sent");
  return refused == 0 ? 0 : kFoundProblem;
}
