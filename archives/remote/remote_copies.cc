/*
 * Lists a remote's directory and reads or writes small objects there through rclone. The small
 * reads and writes come as a Start and a Finish, so that two can run at once; the caller of such a
 * pair calls StopOnSignal(0) after the last Finish, while ReadRemoteHead and ReadSmallRemoteFile
 * do so themselves. An error returned means the run itself failed; what rclone reported about a
 * small object goes into why.
 */
#include "archives/remote/remote_copies.h"

#include <unistd.h>

#include <algorithm>

#include "archives/common/output.h"
#include "host/host_io.h"
#include "toolkit/temporaries.h"

namespace {

constexpr int kListingSeconds = 300;
constexpr int kSmallFileSeconds = 120;
// No signature file comes near it; a bigger object is no signature file.
constexpr int64_t kLongestSmallFile = 8192;

}  // namespace

ArchiveError ListHashed(const Remote& remote, std::vector<std::string> args, RcloneResult& result,
                        std::optional<std::vector<RemoteFile>>& files) {
  // Put in front of the caller's arguments, which makes the hash type args[3], replaced below for
  // the second listing.
  args.insert(args.begin(), {"lsjson", "--no-mimetype", "--hash-type", "md5"});
  if (ArchiveError error = RunRclone(remote, args, kListingSeconds, result)) return error;
  files = result.status == 0 ? ParseListing(result.output) : std::nullopt;
  const bool md5 = files && std::any_of(files->begin(), files->end(), [](const RemoteFile& file) {
                     return file.directory || !file.md5.empty();
                   });
  // A single file with an MD5 is enough to keep the first listing; a failed or empty one is kept
  // as well.
  if (!files || files->empty() || md5) return {};
  args[3] = "sha1";
  if (ArchiveError error = RunRclone(remote, args, kListingSeconds, result)) return error;
  // The second listing replaces both result and files, so the caller judges the last run alone.
  files = result.status == 0 ? ParseListing(result.output) : std::nullopt;
  return {};
}

ArchiveError ListRemote(const Remote& remote, const std::string& then,
                        std::vector<RemoteFile>& files) {
  RcloneResult listed;
  std::optional<std::vector<RemoteFile>> found;
  // A directory that is not there yet thus gives an empty list and no error.
  files.clear();
  if (ArchiveError error = ListHashed(remote, {"--files-only", remote.path}, listed, found)) {
    return error;
  }
  // 3: the directory is not there yet; the first upload makes it.
  if (listed.status == 3) return {};
  if (listed.status != 0) {
    return Failure(RemoteFailure(remote.path, "listing it", listed.errors) + then);
  }
  // A listing that cannot be read must not pass for an empty one, which would make each copy look
  // missing.
  if (!found)
    return Failure("rclone's listing of " + ShownRemote(remote.path) + " cannot be read" + then);
  files = *found;
  return {};
}

// The pointer goes into the caller's vector and holds only while that is unchanged; null when no
// file has the name.
const RemoteFile* Find(const std::vector<RemoteFile>& files, const std::string& name) {
  for (const RemoteFile& file : files) {
    if (file.name == name && !file.directory) return &file;
  }
  return nullptr;
}

namespace {

StartedRclone StartRemoteRead(const Remote& remote, const std::string& name, size_t count) {
  return StartRclone(remote,
                     {"cat", "--count", std::to_string(count), RemoteObject(remote.path, name)},
                     kSmallFileSeconds);
}

}  // namespace

// Asks for 8193 bytes, one more than the longest allowed, so an object that is too big can be told
// from one of exactly 8192.
StartedRclone StartSmallRemoteRead(const Remote& remote, const std::string& name) {
  // --count bounds what a planted giant costs us to read.
  return StartRemoteRead(remote, name, kLongestSmallFile + 1);
}

ArchiveError ReadRemoteHead(const Remote& remote, const std::string& name, size_t count,
                            std::optional<std::string>& read, std::string& why) {
  const ArchiveError error =
      FinishSmallRemoteRead(StartRemoteRead(remote, name, count), name, read, why);
  StopOnSignal(0);
  return error;
}

ArchiveError FinishSmallRemoteRead(const StartedRclone& started, const std::string& name,
                                   std::optional<std::string>& read, std::string& why) {
  // Cleared first, which leaves three ends: read set, why set, or neither when the object is not
  // there.
  why.clear();
  read.reset();
  RcloneResult result;
  if (ArchiveError error = AwaitRclone(started, result)) return error;
  // 3 and 4 are rclone's statuses for a directory and a file not found; under another status the
  // messages are searched for the same news.
  if (result.status == 0) {
    read = result.output;
  } else if (result.status != 3 && result.status != 4 &&
             result.errors.find("not found") == std::string::npos &&
             result.errors.find("doesn't exist") == std::string::npos) {
    why = RemoteFailure(started.remote, "reading " + name, result.errors);
  }
  return {};
}

ArchiveError ReadSmallRemoteFile(const Remote& remote, const std::string& name,
                                 std::optional<std::string>& read, std::string& why) {
  const ArchiveError error =
      FinishSmallRemoteRead(StartSmallRemoteRead(remote, name), name, read, why);
  StopOnSignal(0);
  return error;
}

StartedRclone StartSmallRemoteWrite(const Remote& remote, const std::string& name,
                                    const std::string& bytes) {
  // Carries a failure to keep the bytes on to FinishSmallRemoteWrite, which returns it as it would
  // a failed start.
  StartedRclone failed{.remote = remote.path};
  const int input = KeptFile("a file for the remote", bytes, failed.failed);
  if (input < 0) return failed;
  const StartedRclone started = StartRclone(
      remote, {"rcat", "--size", std::to_string(bytes.size()), RemoteObject(remote.path, name)},
      kSmallFileSeconds, input);
  // A launched rclone has its own descriptor by now, so ours can go whether or not it started.
  close(input);
  return started;
}

ArchiveError FinishSmallRemoteWrite(const StartedRclone& started, const std::string& name,
                                    std::string& why) {
  RcloneResult put;
  if (ArchiveError error = AwaitRclone(started, put)) return error;
  // Emptied on success, but left as it was when the run itself failed above.
  why = put.status != 0 ? RemoteFailure(started.remote, "sending " + name, put.errors) : "";
  return {};
}
