// rclone and age as offsite and fetch run them: found on PATH, run without
// a shell or a terminal, each within a time limit, what they say on
// failure turned into one line that names what went wrong.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/common/archive_error.h"
#include "archives/remote/stream_hashes.h"
#include "toolkit/real_tool.h"

struct OffsiteTools {
  std::string rclone, age, ssh_keygen;
};

// The remote that offsite, its check and fetch work with: the tools that
// reach it, and its name as rclone takes it.
struct Remote {
  OffsiteTools tools;
  std::string path;  // "remote:path" or an absolute directory
};

// The remote given with the option: "remote:path" or an absolute
// directory, as rclone takes it.  Fails naming a tool that is not
// installed, then on anything rclone could take for an option or another
// remote, as a wrong command line.
ArchiveError FindRemote(const std::string& path, const std::string& option, Remote& remote);
// A brief run of a tool that checks or signs, a minute at most: its
// messages in words, and its output with them unless it has a place of its
// own.  Fails when they cannot be kept, or as RunRealTool fails; status
// gets its exit status.
ArchiveError RunBriefly(ToolRun run, int& status, std::string& words);

// The remote as messages show it: a remote made on the spot without the
// values of its passwords, keys and tokens.
std::string ShownRemote(const std::string& remote);
// The object called name in the remote's directory.
std::string RemoteObject(const std::string& remote, const std::string& name);

struct RcloneResult {
  int status = 0;
  std::string output;  // its standard output
  std::string errors;  // its messages
};

// Runs rclone with our limits on waiting for the remote, its standard
// input from the open file (-1: none).  A run that cannot start, that the
// wait loses, or that goes past the time limit (or VAULTIX_TOOL_TIME_LIMIT,
// when shorter) fails with a named line; any other end is the caller's to
// judge.
ArchiveError RunRclone(const Remote& remote, const std::vector<std::string>& args,
                       int time_limit_seconds, RcloneResult& result, int input = -1);

// RunRclone in two steps, for two runs at once (StopOnSignal(0) after
// both).  A run that could not start fails in AwaitRclone as RunRclone's
// does.
struct StartedRclone {
  std::string remote;  // its path, for messages
  std::string what;    // its subcommand
  int seconds = 0;
  int output = -1, errors = -1;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point deadline;
  ArchiveError failed;  // why it could not start, which AwaitRclone returns
};
StartedRclone StartRclone(const Remote& remote, const std::vector<std::string>& args,
                          int time_limit_seconds, int input = -1);
ArchiveError AwaitRclone(const StartedRclone& started, RcloneResult& result);

// One line for a failed rclone run: what went wrong with the remote,
// then rclone's own last words.
std::string RemoteFailure(const std::string& remote, const std::string& doing,
                          const std::string& rclone_said);

// What age said went wrong, from its messages.
std::string AgeSaid(const std::string& messages);

// Seconds for moving that many bytes: ten minutes, and eight seconds more a
// MiB (a 1 Mbit/s line); VAULTIX_TOOL_TIME_LIMIT replaces it.
int TransferTimeLimit(uint64_t bytes);

// Encrypts the open archive to the recipients in the file and streams it
// into the remote object, through a pipe: no plaintext is written
// anywhere.  why gets the named line unless both tools finished well; the
// failure returned is one of our own.
ArchiveError SendEncrypted(const Remote& remote, int archive_fd, uint64_t size,
                           const std::string& recipients, const std::string& object,
                           SentStream& sent, std::string& why);

// Streams the remote object through age -d into the open file, with got
// what came from the remote.  Fails with a named line unless both finished
// well; age's own reason when age refused the copy.
ArchiveError FetchDecrypted(const Remote& remote, const std::string& object, uint64_t size,
                            const std::string& identity, int into_fd, SentStream& got);
