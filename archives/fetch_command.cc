// fetch: an off-site copy back, decrypted with the sysop's private key,
// tested whole, and only then placed: its members as extract places them,
// or the archive itself into the backup directory for restore.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "archives/board.h"
#include "archives/commands.h"
#include "archives/dated_archives.h"
#include "archives/offsite_record.h"
#include "archives/open_backup.h"
#include "archives/output.h"
#include "archives/rclone_age.h"
#include "archives/remote_listing.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr const char kFetchedPrefix[] = ".vaultix-fetch.";
constexpr const char kWorkPrefix[] = "vaultix-fetch.";

// Asks rclone about this one object and returns its size, which the download is then given. Every
// other outcome ends in Fail, before anything is fetched.
int64_t SizeAtRemote(const OffsiteTools& tools, const std::string& remote,
                     const std::string& name) {
  const RcloneResult stat = RunRclone(
      tools, {"lsjson", "--stat", "--no-mimetype", RemoteObject(remote, name)}, remote, 300);
  const auto found = stat.status == 0 ? ParseListing(stat.output) : std::nullopt;
  // Tested ahead of the general failure so that a missing copy gets its own message; the error
  // text is searched too, for answers that come with another status.
  if (stat.status == 3 || stat.status == 4 ||
      (stat.status != 0 && stat.errors.find("not found") != std::string::npos)) {
    Fail("there is no copy " + name + " at " + ShownRemote(remote) + "; nothing fetched");
  }
  if (stat.status != 0) Fail(RemoteFailure(remote, "looking for " + name, stat.errors));
  // An answer counts only when it parses to exactly one entry that is not a directory.
  if (!found || found->size() != 1 || found->front().directory) {
    Fail("rclone's answer about " + name + " at " + ShownRemote(remote) +
         " cannot be read; nothing fetched");
  }
  return found->front().size;
}

// Fetched and decrypted into the open file, then tested as verify tests.
OpenedArchive FetchInto(const Board& board, const OffsiteTools& tools, const std::string& remote,
                        const std::string& name, const std::string& identity, int fd,
                        const std::string& temporary, int64_t size) {
  ShowProgress("fetching " + name + " from " + ShownRemote(remote));
  FetchDecrypted(tools, remote, RemoteObject(remote, name), static_cast<uint64_t>(size), identity,
                 fd);
  ClearProgress();
  OpenedArchive fetched{
      .name = temporary, .shown = name + " from " + remote, .fd = fd, .format = board.archiver};
  // The stat result must be filled in before the archive is handed on: extraction takes the
  // members' permissions from it.
  if (fsync(fd) != 0 || fstat(fd, &fetched.info) != 0) {
    Fail("cannot write the fetched " + name + ": " + SystemError());
  }
  const std::vector<std::string> problems = ProblemsOf(board, fetched);
  if (!problems.empty()) {
    Fail("the fetched copy " + name + " is not whole and complete (" + problems.front() +
         "); nothing placed");
  }
  return fetched;
}

}  // namespace

// Checks what can be checked locally first, then asks the remote for the size. After that there
// are two ways: into the backup directory under the archive's dated name, or through a private
// work directory into extracted members.
int FetchArchive(const Board& board, const ArchiveDate& date, const std::string& remote,
                 const std::string& identity, const std::string& to, bool into_backup) {
  const OffsiteTools tools = FindOffsiteTools();
  CheckRemote(remote, "--from");
  if (board.archiver == Archiver::kNone) {
    Fail("with the archiver NONE there are no dated archives to fetch");
  }
  // Opened only to learn now, before the download, whether it can be read; the decryption is given
  // the path, not this descriptor.
  const int key = open(identity.c_str(), O_RDONLY | O_CLOEXEC);
  if (key < 0) Fail("the identity file " + identity + " cannot be read: " + SystemError());
  close(key);
  const std::string archive = StampOf(date) + board.extension;
  const std::string name = RemoteCopyName(board, date);
  if (into_backup) {
    // Spares a useless download, and also catches an archive of that date whose name differs in
    // case, which the rename below would not collide with.
    for (const DatedArchive& there : DatedArchives(board)) {
      if (there.date == date) {
        Fail(board.backup_shown + " already holds " + there.name + "; nothing fetched");
      }
    }
  }
  const int64_t size = SizeAtRemote(tools, remote, name);

  if (into_backup) {
    std::string temporary;
    // Made in the backup directory itself, because a rename cannot cross file systems. Until then
    // no partly fetched file bears the archive's name.
    const int fd = CreateTemporaryFile(board.backup_fd, kFetchedPrefix, 0600, temporary);
    if (fd < 0) Fail("cannot write into " + board.backup_shown + ": " + SystemError());
    // The returned archive is not needed: coming back at all means that the copy passed its test,
    // since problems end in Fail.
    FetchInto(board, tools, remote, name, identity, fd, temporary, size);
    close(fd);
    // Never over an archive that a run made meanwhile.
    if (renameat2(board.backup_fd, temporary.c_str(), board.backup_fd, archive.c_str(),
                  RENAME_NOREPLACE) != 0) {
      Fail("cannot name " + archive + " in " + board.backup_shown + ": " + SystemError());
    }
    // The file has its final name now, so the temporary one no longer needs clearing away.
    KeepFromNowOn(board.backup_fd, temporary);
    // Syncing the file did not cover its new name; that is on disk only once the directory is
    // synced, so success is reported after this.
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
  // Read and write, because the same descriptor takes the decrypted bytes and is then read for the
  // test and the extraction.
  const int fd = OpenInDirectory(work, archive, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) Fail("cannot make a private work directory: " + SystemError());
  const OpenedArchive fetched = FetchInto(board, tools, remote, name, identity, fd, archive, size);
  // No names means all the board's files, and without force a file already in the target stops the
  // extraction. An empty target gives a new directory such as 03-10-24. The members get the work
  // file's permissions, so at most 0600.
  ExtractFrom(board, fetched, {}, to, StampOf(date), false);
  close(fd);
  close(work);
  // Removed first and struck off afterwards, so that the directory stays registered until it has
  // been dealt with.
  RemoveOwnTemporary(scratch, work_name.c_str(), kWorkPrefix);
  KeepFromNowOn(scratch, work_name);
  close(scratch);
  return 0;
}
