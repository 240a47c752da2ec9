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

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/dated_archives.h"
#include "archives/disk/open_backup.h"
#include "archives/remote/copy_signature.h"
#include "archives/remote/offsite_record.h"
#include "archives/remote/rclone_age.h"
#include "archives/remote/remote_commands.h"
#include "archives/remote/remote_copies.h"
#include "host/host_files.h"
#include "host/own_temporaries.h"
#include "host/unique_fd.h"
#include "toolkit/temporaries.h"
#include "toolkit/tool.h"

namespace {

constexpr const char kFetchedPrefix[] = ".vaultix-fetch.";
constexpr const char kWorkPrefix[] = "vaultix-fetch.";

// The copy's size at the remote, from the run started.
ArchiveError SizeAtRemote(const StartedRclone& started, const std::string& name, int64_t& size) {
  const std::string& remote = started.remote;
  RcloneResult stat;
  if (ArchiveError error = AwaitRclone(started, stat)) return error;
  const auto found = stat.status == 0 ? ParseListing(stat.output) : std::nullopt;
  if (stat.status == 3 || stat.status == 4 ||
      (stat.status != 0 && stat.errors.find("not found") != std::string::npos)) {
    return Failure("there is no copy " + name + " at " + ShownRemote(remote) + "; nothing fetched");
  }
  if (stat.status != 0) return Failure(RemoteFailure(remote, "looking for " + name, stat.errors));
  if (!found || found->size() != 1 || found->front().directory) {
    return Failure("rclone's answer about " + name + " at " + ShownRemote(remote) +
                   " cannot be read; nothing fetched");
  }
  size = found->front().size;
  return {};
}

// The statement signed for the copy, checked, from the signature file
// read; nothing is fetched otherwise.
ArchiveError SignedStatement(const Remote& remote, const std::string& name, const ArchiveDate& date,
                             const std::string& verify_key, const std::optional<std::string>& file,
                             CopyStatement& statement) {
  const std::string signature_name = SignatureNameOf(name);
  const std::string refused =
      "the copy " + name + " at " + ShownRemote(remote.path) + " is unsigned: ";
  if (!file) return Failure(refused + "there is no " + signature_name + "; nothing fetched");
  std::string why;
  if (ArchiveError error = WhyNotSignedCopy(remote.tools.ssh_keygen, verify_key, *file, name, date,
                                            statement, why)) {
    return error;
  }
  if (!why.empty()) return Failure(refused + why + "; nothing fetched");
  return {};
}

// Fetched and decrypted into the open file, its bytes checked against the
// signed statement, then tested as verify tests.
ArchiveError FetchInto(const Board& board, const Remote& remote, const std::string& name,
                       const std::string& identity, int fd, const std::string& temporary,
                       const CopyStatement& statement, OpenedArchive& fetched) {
  ShowProgress("fetching " + name + " from " + ShownRemote(remote.path));
  SentStream got;
  if (ArchiveError error =
          FetchDecrypted(remote, RemoteObject(remote.path, name),
                         static_cast<uint64_t>(statement.sent_size), identity, fd, got)) {
    return error;
  }
  ClearProgress();
  if (static_cast<int64_t>(got.bytes) != statement.sent_size || got.sha256 != statement.sha256) {
    return Failure("the copy " + name + " at " + ShownRemote(remote.path) +
                   " is not the one its signature is for (" + std::to_string(got.bytes) +
                   " bytes, not " + std::to_string(statement.sent_size) +
                   ", or another SHA-256); nothing placed");
  }
  fetched = {.name = temporary,
             .shown = name + " from " + ShownRemote(remote.path),
             .fd = fd,
             .format = board.archiver};
  // The time it was written comes back with it, so that the archive is
  // taken for its day's; the signature vouches for that time.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = statement.written_ns / 1'000'000'000,
                              .tv_nsec = statement.written_ns % 1'000'000'000}};
  // Made durable only where it is placed (PlaceFile): a copy fetched --to a
  // directory is unpacked from and removed.
  if (futimens(fd, times) != 0 || fstat(fd, &fetched.info) != 0) {
    return Failure("cannot write the fetched " + name + ": " + SystemError());
  }
  std::vector<std::string> problems;
  if (ArchiveError error = ProblemsOf(board, fetched, problems)) return error;
  if (!problems.empty()) {
    return Failure("the fetched copy " + name + " is not whole and complete (" + problems.front() +
                   "); nothing placed");
  }
  return {};
}

}  // namespace

CommandEnd FetchArchive(const Board& board, const ArchiveDate& date, const std::string& from,
                        const FetchKeys& keys, const std::string& to, bool into_backup) {
  const std::string& identity = keys.identity;
  Remote remote;
  if (ArchiveError error = FindRemote(from, "--from", remote)) return error;
  if (board.archiver == Archiver::kNone) {
    return Failure("with the archiver NONE there are no dated archives to fetch");
  }
  if (!UniqueFd(open(identity.c_str(), O_RDONLY | O_CLOEXEC)))
    return Failure(CannotBeRead("the identity file " + identity));
  std::string why;
  const std::string verify_key = ReadVerifyKey(keys.verify_key, why);
  if (!why.empty()) return Failure(why + "; nothing fetched");
  const std::string archive = StampOf(date) + board.extension;
  const std::string name = RemoteCopyName(board, date);
  if (into_backup) {
    std::vector<DatedArchive> there;
    if (ArchiveError error = DatedArchives(board, there)) return error;
    for (const DatedArchive& each : there) {
      if (each.date == date) {
        return Failure(board.backup_shown + " already holds " + each.name + "; nothing fetched");
      }
    }
  }
  // The copy looked up and its signature read at once.
  const StartedRclone looking = StartRclone(
      remote, {"lsjson", "--stat", "--no-mimetype", RemoteObject(remote.path, name)}, 300);
  const StartedRclone reading = StartSmallRemoteRead(remote, SignatureNameOf(name));
  int64_t size = 0;
  const ArchiveError unsized = SizeAtRemote(looking, name, size);
  std::optional<std::string> signature_file;
  const ArchiveError unread =
      FinishSmallRemoteRead(reading, SignatureNameOf(name), signature_file, why);
  StopOnSignal(0);
  if (unsized) return unsized;
  if (unread) return unread;
  if (!why.empty()) return Failure(why + "; nothing fetched");
  CopyStatement statement;
  if (ArchiveError error =
          SignedStatement(remote, name, date, verify_key, signature_file, statement)) {
    return error;
  }
  if (size != statement.sent_size) {
    return Failure("the copy " + name + " at " + ShownRemote(remote.path) + " is " +
                   std::to_string(size) + " bytes, not the " + std::to_string(statement.sent_size) +
                   " its signature is for; nothing fetched");
  }

  OpenedArchive fetched;
  if (into_backup) {
    std::string temporary;
    UniqueFd fd(CreateTemporaryFile(board.backup_fd, kFetchedPrefix, 0600, temporary));
    if (!fd) return Failure("cannot write into " + board.backup_shown + ": " + SystemError());
    if (ArchiveError error =
            FetchInto(board, remote, name, identity, fd.get(), temporary, statement, fetched)) {
      return error;
    }
    // Never over an archive that a run made meanwhile.  PlaceFile closes
    // it and says when that fails.
    const PlaceFailure failure = PlaceFile(fd.release(), board.backup_fd, temporary,
                                           board.backup_fd, archive, Replacing::kNoReplace);
    if (failure.Renamed()) KeepFromNowOn(board.backup_fd, temporary);
    if (failure) {
      return Failure(PlaceFailureText(
          failure, {.sync_file = "cannot write the fetched " + name,
                    .close_file = "cannot close the fetched " + name,
                    .rename = "cannot name " + archive + " in " + board.backup_shown,
                    .sync_directory = "cannot write " + board.backup_shown + " to disk"}));
    }
    Say("fetched " + name + " from " + ShownRemote(remote.path) + " into " + board.backup_shown +
        " as " + archive);
    return 0;
  }
  // Kept open when something fails: the work directory made in it goes at
  // the program's end.
  int scratch = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch)) return error;
  std::string work_name;
  UniqueFd work(MakeTemporaryDirectory(scratch, kWorkPrefix, work_name));
  if (!work) return Failure("cannot make a private work directory: " + SystemError());
  UniqueFd fd(OpenInDirectory(work.get(), archive, O_RDWR | O_CREAT | O_EXCL, 0600));
  if (!fd) return Failure("cannot make a private work directory: " + SystemError());
  if (ArchiveError error =
          FetchInto(board, remote, name, identity, fd.get(), archive, statement, fetched)) {
    return error;
  }
  if (ArchiveError error = ExtractFrom(board, fetched, {}, to, StampOf(date), false)) return error;
  // Read back whole and about to go: its close can lose nothing.
  fd.reset();
  work.reset();
  RemoveOwnTemporary(scratch, work_name.c_str(), kWorkPrefix);
  KeepFromNowOn(scratch, work_name);
  close(scratch);
  return 0;
}
