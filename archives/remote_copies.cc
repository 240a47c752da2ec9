/*
 * Runs rclone to list a remote and to read or write small objects on it, and turns its exit status
 * into a result, an absence or a reason. The Start functions launch rclone and the Finish
 * functions wait for that same run, so a start needs its finish. ReadSmallRemoteFile and
 * ReadRemoteHead are the two steps back to back. Listing failures go to Fail, while reads and
 * finished writes hand the reason back to the caller.
 */
#include "archives/remote_copies.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr int kListingSeconds = 300;
constexpr int kSmallFileSeconds = 120;
// No signature file comes near it; a bigger object is no signature file.
constexpr int64_t kLongestSmallFile = 8192;

}  // namespace

std::optional<std::vector<RemoteFile>> ListHashed(const OffsiteTools& tools,
                                                  const std::string& remote,
                                                  std::vector<std::string> args,
                                                  RcloneResult& result) {
  args.insert(args.begin(), {"lsjson", "--no-mimetype", "--hash-type", "md5"});
  result = RunRclone(tools, args, remote, kListingSeconds);
  auto files = result.status == 0 ? ParseListing(result.output) : std::nullopt;
  // One MD5 among the entries shows that the remote keeps them. A directory settles it too, so a
  // listing with one in it is not run again.
  const bool md5 = files && std::any_of(files->begin(), files->end(), [](const RemoteFile& file) {
                     return file.directory || !file.md5.empty();
                   });
  if (!files || files->empty() || md5) return files;
  // Index 3 is the hash name among the four words inserted in front; a change to those must keep
  // it there. result then describes this second run, even when it fails.
  args[3] = "sha1";
  result = RunRclone(tools, args, remote, kListingSeconds);
  return result.status == 0 ? ParseListing(result.output) : std::nullopt;
}

std::vector<RemoteFile> ListRemote(const OffsiteTools& tools, const std::string& remote,
                                   const std::string& then) {
  RcloneResult listed;
  const auto files = ListHashed(tools, remote, {"--files-only", remote}, listed);
  // 3: the directory is not there yet; the first upload makes it.
  if (listed.status == 3) return {};
  if (listed.status != 0) Fail(RemoteFailure(remote, "listing it", listed.errors) + then);
  // rclone ended well here, so no files means text that ParseListing refused. The dereference
  // below relies on Fail not returning.
  if (!files) Fail("rclone's listing of " + ShownRemote(remote) + " cannot be read" + then);
  return *files;
}

// The pointer leads into files and holds until that vector changes or goes. Of equal names the
// first is given.
const RemoteFile* Find(const std::vector<RemoteFile>& files, const std::string& name) {
  for (const RemoteFile& file : files) {
    if (file.name == name && !file.directory) return &file;
  }
  return nullptr;
}

namespace {

StartedRclone StartRemoteRead(const OffsiteTools& tools, const std::string& remote,
                              const std::string& name, size_t count) {
  return StartRclone(tools, {"cat", "--count", std::to_string(count), RemoteObject(remote, name)},
                     kSmallFileSeconds);
}

}  // namespace

// Asks for 8193 bytes, one over the limit, so that a caller can tell an object of 8192 bytes from
// a longer one cut off.
StartedRclone StartSmallRemoteRead(const OffsiteTools& tools, const std::string& remote,
                                   const std::string& name) {
  // --count bounds what a planted giant costs us to read.
  return StartRemoteRead(tools, remote, name, kLongestSmallFile + 1);
}

std::optional<std::string> ReadRemoteHead(const OffsiteTools& tools, const std::string& remote,
                                          const std::string& name, size_t count, std::string& why) {
  const auto read =
      FinishSmallRemoteRead(StartRemoteRead(tools, remote, name, count), remote, name, why);
  StopOnSignal(0);
  return read;
}

// There are three outcomes: the bytes; none with why empty, for an object that is not there; none
// with why set, for another failure.
std::optional<std::string> FinishSmallRemoteRead(const StartedRclone& started,
                                                 const std::string& remote, const std::string& name,
                                                 std::string& why) {
  why.clear();
  const RcloneResult read = AwaitRclone(started, remote);
  if (read.status == 0) return read.output;
  // rclone exits with 3 or 4 for a directory or file not found. Other statuses are judged by the
  // message, so a 1 with "object not found" still counts as absent.
  if (read.status != 3 && read.status != 4 && read.errors.find("not found") == std::string::npos &&
      read.errors.find("doesn't exist") == std::string::npos) {
    why = RemoteFailure(remote, "reading " + name, read.errors);
  }
  return std::nullopt;
}

std::optional<std::string> ReadSmallRemoteFile(const OffsiteTools& tools, const std::string& remote,
                                               const std::string& name, std::string& why) {
  const auto read =
      FinishSmallRemoteRead(StartSmallRemoteRead(tools, remote, name), remote, name, why);
  StopOnSignal(0);
  return read;
}

StartedRclone StartSmallRemoteWrite(const OffsiteTools& tools, const std::string& remote,
                                    const std::string& name, const std::string& bytes) {
  const int input = memfd_create("a file for the remote", MFD_CLOEXEC);
  // Writing leaves the offset at the end, and a child that inherits the descriptor shares it:
  // without the seek back rclone would read nothing.
  if (input < 0 || !WriteAll(input, bytes) || lseek(input, 0, SEEK_SET) != 0) {
    Fail("cannot keep a file for the remote: " + SystemError());
  }
  const StartedRclone started = StartRclone(
      tools, {"rcat", "--size", std::to_string(bytes.size()), RemoteObject(remote, name)},
      kSmallFileSeconds, input);
  close(input);
  return started;
}

std::string FinishSmallRemoteWrite(const StartedRclone& started, const std::string& remote,
                                   const std::string& name) {
  const RcloneResult put = AwaitRclone(started, remote);
  if (put.status != 0) return RemoteFailure(remote, "sending " + name, put.errors);
  return "";
}
