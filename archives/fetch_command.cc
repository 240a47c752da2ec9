// fetch: an off-site copy back, its signature checked with the sysop's
// verify key, decrypted with the private key, its bytes checked against the
// signed hashes, tested whole, and only then placed: its members as extract
// places them, or the archive itself into the backup directory, with the
// time it was written, for verify and restore.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/copy_signature.h"
#include "archives/dated_archives.h"
#include "archives/offsite_record.h"
#include "archives/open_backup.h"
#include "archives/output.h"
#include "archives/rclone_age.h"
#include "archives/remote_copies.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

// The first prefix names a file in the backup directory itself, where the leading dot keeps it out
// of a plain listing; the second names a work directory under the scratch directory.
constexpr const char kFetchedPrefix[] = ".vaultix-fetch.";
constexpr const char kWorkPrefix[] = "vaultix-fetch.";

// The copy's size at the remote, from the run started.
int64_t SizeAtRemote(const StartedRclone& started, const std::string& remote,
                     const std::string& name) {
  // Waits for the lookup that FetchArchive started. The output is parsed only after a status of 0,
  // so found is empty for a failed run as well as for an unreadable answer.
  const RcloneResult stat = AwaitRclone(started, remote);
  const auto found = stat.status == 0 ? ParseListing(stat.output) : std::nullopt;
  // rclone exits with 3 for a directory not found and 4 for a file not found. Other failures count
  // as a missing copy when their message says "not found"; the rest are reported as failures of
  // the remote.
  if (stat.status == 3 || stat.status == 4 ||
      (stat.status != 0 && stat.errors.find("not found") != std::string::npos)) {
    Fail("there is no copy " + name + " at " + ShownRemote(remote) + "; nothing fetched");
  }
  if (stat.status != 0) Fail(RemoteFailure(remote, "looking for " + name, stat.errors));
  // The name must stand for one file: an empty list, several entries or a directory are refused,
  // and only then is front() used for the size.
  if (!found || found->size() != 1 || found->front().directory) {
    Fail("rclone's answer about " + name + " at " + ShownRemote(remote) +
         " cannot be read; nothing fetched");
  }
  return found->front().size;
}

std::string VerifyKeyOrFail(const std::string& path) {
  std::string why;
  // Failure is told through why, not through the returned text.
  const std::string text = ReadVerifyKey(path, why);
  if (!why.empty()) Fail(why + "; nothing fetched");
  return text;
}

// The statement signed for the copy, checked, from the signature file
// read; nothing is fetched otherwise.
CopyStatement SignedStatement(const OffsiteTools& tools, const std::string& remote,
                              const std::string& name, const ArchiveDate& date,
                              const std::string& verify_key,
                              const std::optional<std::string>& file) {
  const std::string signature_name = SignatureNameOf(name);
  const std::string refused = "the copy " + name + " at " + ShownRemote(remote) + " is unsigned: ";
  std::string why;
  // Without a signature file there is nothing to check. Fail does not return, which is what makes
  // *file below valid.
  if (!file) Fail(refused + "there is no " + signature_name + "; nothing fetched");
  CopyStatement statement;
  // The name and date asked for go in along with the key and the file, and statement is filled for
  // the caller, who relies on its size, hash and time from here on.
  why = WhyNotSignedCopy(tools.ssh_keygen, verify_key, *file, name, date, statement);
  if (!why.empty()) Fail(refused + why + "; nothing fetched");
  return statement;
}

// Fetched and decrypted into the open file, its bytes checked against the
// signed statement, then tested as verify tests.
OpenedArchive FetchInto(const Board& board, const OffsiteTools& tools, const std::string& remote,
                        const std::string& name, const std::string& identity, int fd,
                        const std::string& temporary, const CopyStatement& statement) {
  // The steps build on each other: the bytes are compared with the statement, the signed time is
  // set, and then the archive is tested. The caller places the file only after this returns, as a
  // failure ends the program through Fail.
  ShowProgress("fetching " + name + " from " + ShownRemote(remote));
  const SentStream got = FetchDecrypted(tools, remote, RemoteObject(remote, name),
                                        static_cast<uint64_t>(statement.sent_size), identity, fd);
  ClearProgress();
  // Size and hash are those of the copy as sent, not of the decrypted archive: sent_size is also
  // what FetchArchive compares with the size at the remote. They are known once the stream has
  // ended, when the decrypted bytes are already in the file, so that file must keep its temporary
  // name until here.
  if (static_cast<int64_t>(got.bytes) != statement.sent_size || got.sha256 != statement.sha256) {
    Fail("the copy " + name + " at " + ShownRemote(remote) +
         " is not the one its signature is for (" + std::to_string(got.bytes) + " bytes, not " +
         std::to_string(statement.sent_size) + ", or another SHA-256); nothing placed");
  }
  OpenedArchive fetched{
      .name = temporary, .shown = name + " from " + remote, .fd = fd, .format = board.archiver};
  // The time it was written comes back with it, so that the archive is
  // taken for its day's; the signature vouches for that time.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = statement.written_ns / 1'000'000'000,
                              .tv_nsec = statement.written_ns % 1'000'000'000}};
  // Only the modification time is set; UTIME_OMIT leaves the access time alone. A written_ns of
  // 5'250'000'000 becomes 5 seconds and 250'000'000 nanoseconds. fstat comes last so that info
  // holds the final size and the restored time.
  if (futimens(fd, times) != 0 || fsync(fd) != 0 || fstat(fd, &fetched.info) != 0) {
    Fail("cannot write the fetched " + name + ": " + SystemError());
  }
  const std::vector<std::string> problems = ProblemsOf(board, fetched);
  if (!problems.empty()) {
    Fail("the fetched copy " + name + " is not whole and complete (" + problems.front() +
         "); nothing placed");
  }
  // The result carries the caller's own descriptor, not a duplicate: the caller still closes fd,
  // and must not do so while it uses the archive.
  return fetched;
}

}  // namespace

// What can be refused locally is refused before rclone is started, and the signature is checked
// before the copy itself is fetched. Then the way parts: into the backup directory under the
// archive's dated name, or through a private work directory into the members.
int FetchArchive(const Board& board, const ArchiveDate& date, const std::string& remote,
                 const FetchKeys& keys, const std::string& to, bool into_backup) {
  const std::string& identity = keys.identity;
  const OffsiteTools tools = FindOffsiteTools();
  CheckRemote(remote, "--from");
  if (board.archiver == Archiver::kNone) {
    Fail("with the archiver NONE there are no dated archives to fetch");
  }
  // Opened only to learn early whether it can be read; the decryption is given the path, not this
  // descriptor.
  const int key = open(identity.c_str(), O_RDONLY | O_CLOEXEC);
  if (key < 0) Fail("the identity file " + identity + " cannot be read: " + SystemError());
  close(key);
  const std::string verify_key = VerifyKeyOrFail(keys.verify_key);
  const std::string archive = StampOf(date) + board.extension;
  const std::string name = RemoteCopyName(board, date);
  if (into_backup) {
    // Compared by date, not by name, so the extension plays no part. The rename further down
    // guards again against an archive that appears during the fetch.
    for (const DatedArchive& there : DatedArchives(board)) {
      if (there.date == date) {
        Fail(board.backup_shown + " already holds " + there.name + "; nothing fetched");
      }
    }
  }
  // The copy looked up and its signature read at once.
  const StartedRclone looking =
      StartRclone(tools, {"lsjson", "--stat", "--no-mimetype", RemoteObject(remote, name)}, 300);
  const StartedRclone reading = StartSmallRemoteRead(tools, remote, SignatureNameOf(name));
  // The lookup is awaited before the signature, so a copy that does not exist is reported as
  // missing and not as unsigned.
  const int64_t size = SizeAtRemote(looking, remote, name);
  std::string why;
  const std::optional<std::string> signature_file =
      FinishSmallRemoteRead(reading, remote, SignatureNameOf(name), why);
  StopOnSignal(0);
  // A non-empty why means that the signature could not be read. An empty why without a file means
  // there is none, which SignedStatement refuses with its own message.
  if (!why.empty()) Fail(why + "; nothing fetched");
  const CopyStatement statement =
      SignedStatement(tools, remote, name, date, verify_key, signature_file);
  // A cheap test before the download: a copy of the wrong size cannot match the statement. One of
  // the right size still has its hash compared in FetchInto.
  if (size != statement.sent_size) {
    Fail("the copy " + name + " at " + ShownRemote(remote) + " is " + std::to_string(size) +
         " bytes, not the " + std::to_string(statement.sent_size) +
         " its signature is for; nothing fetched");
  }

  if (into_backup) {
    std::string temporary;
    // Made in the backup directory itself, because a rename works only within one file system.
    const int fd = CreateTemporaryFile(board.backup_fd, kFetchedPrefix, 0600, temporary);
    if (fd < 0) Fail("cannot write into " + board.backup_shown + ": " + SystemError());
    FetchInto(board, tools, remote, name, identity, fd, temporary, statement);
    close(fd);
    // Never over an archive that a run made meanwhile.
    if (renameat2(board.backup_fd, temporary.c_str(), board.backup_fd, archive.c_str(),
                  RENAME_NOREPLACE) != 0) {
      Fail("cannot name " + archive + " in " + board.backup_shown + ": " + SystemError());
    }
    // Follows the rename, when the file no longer bears its temporary name. Before that, a failure
    // must still leave it counted as a temporary.
    KeepFromNowOn(board.backup_fd, temporary);
    // FetchInto has synced the contents; this puts the new name on disk as well.
    if (fsync(board.backup_fd) != 0) {
      Fail("cannot write " + board.backup_shown + " to disk: " + SystemError());
    }
    Say("fetched " + name + " from " + ShownRemote(remote) + " into " + board.backup_shown +
        " as " + archive);
    return 0;
  }
  const int scratch = OpenScratchDirectory();
  std::string work_name;
  const int work = MakeTemporaryDirectory(scratch, kWorkPrefix, work_name);
  if (work < 0) Fail("cannot make a private work directory: " + SystemError());
  // Opened for reading too, since the test and the extraction read the archive back through the
  // descriptor it was written with.
  const int fd = OpenInDirectory(work, archive, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) Fail("cannot make a private work directory: " + SystemError());
  const OpenedArchive fetched =
      FetchInto(board, tools, remote, name, identity, fd, archive, statement);
  // The empty list names no particular members, and the date is the directory's name when to is
  // empty. fetch takes neither member names nor --force.
  ExtractFrom(board, fetched, {}, to, StampOf(date), false);
  close(fd);
  close(work);
  // scratch stays open until the work directory in it has been removed by name.
  RemoveOwnTemporary(scratch, work_name.c_str(), kWorkPrefix);
  KeepFromNowOn(scratch, work_name);
  close(scratch);
  return 0;
}
