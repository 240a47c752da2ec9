/*
 * Runs rclone and age for the off-site copies and turns what they say into one-line failures. A
 * single rclone run goes through StartRclone and AwaitRclone, with its output and messages held in
 * kept files between the two; RunRclone joins both steps. Whole copies go through RunPipeline
 * instead: age feeds rclone when sending, rclone feeds age when fetching. When a run fails,
 * RemoteFailure matches rclone's messages to a cause and LastWords picks the line quoted after it.
 */
#include "archives/remote/rclone_age.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <tuple>

#include "archives/common/output.h"
#include "archives/remote/stream_hashes.h"
#include "archives/remote/tool_pipeline.h"
#include "host/board_owner.h"
#include "host/dos_path.h"
#include "host/environment.h"
#include "host/path_rules.h"
#include "toolkit/real_tool.h"
#include "toolkit/temporaries.h"

namespace {

using Clock = std::chrono::steady_clock;

// A nightly job has nobody to type a password, and a remote that stops
// answering is given up well before our own time limit.
const std::vector<std::string> kRcloneLimits = {"--ask-password=false",
                                                "--contimeout",
                                                "15s",
                                                "--timeout",
                                                "60s",
                                                "--low-level-retries",
                                                "2",
                                                "-q"};

// The last line that says "error:" or "failed", else the last line; the tools end with
// advice (age's "report unexpected errors at ...") after the error itself.
std::string LastWords(const std::string& said) {
  // Both are overwritten as the lines go by, so each ends up holding the last of its kind.
  std::string line, error;
  size_t start = 0;
  while (start < said.size()) {
    // A last line without a newline ends at the text's size; start then passes the size and the
    // loop stops.
    const size_t end = std::min(said.find('\n', start), said.size());
    std::string each = said.substr(start, end - start);
    start = end + 1;
    if (each.empty()) continue;
    line = each;
    const std::string lowered = DosLowerCase(each);
    if (lowered.find("error:") != std::string::npos ||
        lowered.find("error :") != std::string::npos || lowered.find("failed") != std::string::npos)
      error = each;
  }
  if (!error.empty()) line = error;
  // rclone's "2026/12/25 22:46:18 ERROR : " and age's "age: error: " before the message.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') line.erase(0, 20);
  if (line.starts_with("age: error: ")) line.erase(0, 12);
  return OnOneLine(line);
}

// The text must be in lower case already, and so must the phrases: neither is lowered here.
bool Says(const std::string& lowered, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const char* phrase) { return lowered.find(phrase) != std::string::npos; });
}

// "remote:dir/name" -> "name".
std::string NameIn(const std::string& object) {
  // The colon counts too, for an object at the top of a remote: "r:a.age" gives "a.age".
  const size_t at = object.find_last_of("/:");
  const std::string name = at == std::string::npos ? object : object.substr(at + 1);
  // A part being sent is named after the copy it becomes.
  return name.substr(0, name.find(".partial-"));
}

// A tool ended by a signal has failed whatever its status holds.
bool Failed(const ToolEnd& end) {
  return end.signal != 0 || end.status != 0;
}

ArchiveError CheckRemote(const std::string& remote, const std::string& option) {
  // ":sftp,host=...:path" is a remote made on the spot.
  const bool named = remote.find(':') != std::string::npos && !remote.starts_with('-');
  // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative where
  // char is signed; only control characters are refused.
  bool plain = !remote.empty();
  for (const char c : remote) plain = plain && static_cast<unsigned char>(c) >= 0x20;
  // "backup" is refused because rclone would take it for a directory relative to the current one,
  // and "-x:y" because it would be read as an option.
  if (!plain || (!named && !remote.starts_with('/'))) {
    return Failure(option + " takes REMOTE:PATH as rclone names it (or an absolute directory), " +
                       "not \"" + ShownRemote(remote) + "\"",
                   kUsageError);
  }
  return {};
}

// The limits go at the end, so the subcommand stays the first argument.
std::vector<std::string> RcloneArgs(std::vector<std::string> args) {
  args.insert(args.end(), kRcloneLimits.begin(), kRcloneLimits.end());
  return args;
}

}  // namespace

// The path is stored before it is checked, so remote may be filled in even when this fails; only
// the returned error tells whether it can be used.
ArchiveError FindRemote(const std::string& path, const std::string& option, Remote& remote) {
  OffsiteTools& tools = remote.tools;
  tools = {FindRealTool("rclone", ""), FindRealTool("age", ""), FindRealTool("ssh-keygen", "")};
  for (const auto& [found, name, package] :
       {std::tuple{tools.rclone, "rclone", "rclone"}, std::tuple{tools.age, "age", "age"},
        std::tuple{tools.ssh_keygen, "ssh-keygen", "openssh-client"}}) {
    if (found.empty()) {
      return Failure(std::string(name) + " is not installed (Debian's package " + package +
                     "); off-site copies need it");
    }
  }
  remote.path = path;
  return CheckRemote(path, option);
}

ArchiveError RunBriefly(ToolRun run, int& status, std::string& words) {
  ArchiveError error;
  const int said = KeptFile(BaseNameOf(run.program) + "'s messages", "", error);
  if (error) return error;
  // run is our own copy, so the caller's descriptors stay as they were. With an output already
  // chosen, only the messages go to the kept file.
  if (run.output < 0) {
    run.output = said;
  } else {
    run.errors = said;
  }
  run.time_limit_seconds = 60;
  const ToolError stopped = RunRealTool(run, status);
  // Read and closed before the failure is looked at, so words holds what the tool said even when
  // the run was stopped.
  words = ReadAllOf(said);
  close(said);
  if (stopped) return FailureOf(stopped);
  return {};
}

std::string ShownRemote(const std::string& remote) {
  // ":sftp,host=h,pass=x:path" carries its secrets in its name.
  if (!remote.starts_with(':')) return remote;
  // ":sftp,host=h,pass=x:path" becomes ":sftp,host=h,pass=...:path": each comma starts an option,
  // and only the value of a telling key is replaced.
  std::string shown = remote;
  for (size_t at = shown.find(','); at != std::string::npos; at = shown.find(',', at + 1)) {
    const size_t equals = shown.find('=', at);
    const size_t next = shown.find_first_of(",:", at + 1);
    // An option without a value: the equals sign found lies past the next comma or colon and
    // belongs to something later.
    if (equals == std::string::npos || equals > next) continue;
    const std::string key = DosLowerCase(shown.substr(at + 1, equals - at - 1));
    // The words may stand anywhere in the key, so a key_file option loses its value as well.
    if (!Says(key, {"pass", "key", "secret", "token", "auth"})) continue;
    const size_t end = std::min(shown.find_first_of(",:", equals), shown.size());
    // The text changes length only after at, so the search for the next comma can go on from
    // there.
    shown.replace(equals + 1, end - equals - 1, "...");
  }
  return shown;
}

// The remote must not be empty, which CheckRemote has seen to for a path from FindRemote. "r:"
// gives "r:a" and "r:dir" gives "r:dir/a"; a slash after the colon could name another place, the
// root instead of the login directory.
std::string RemoteObject(const std::string& remote, const std::string& name) {
  const char last = remote.back();
  return remote + (last == ':' || last == '/' ? "" : "/") + name;
}

StartedRclone StartRclone(const Remote& remote, const std::vector<std::string>& args, int seconds,
                          int input) {
  // args must hold at least the subcommand. A failure from here on is kept in started.failed, so
  // the caller can start a second run before looking at either.
  StartedRclone started{.remote = remote.path, .what = args.front()};
  // VAULTIX_TOOL_TIME_LIMIT, when set and shorter, bounds it.
  started.seconds = std::min(seconds, TransferTimeLimit(UINT64_MAX));
  started.output = KeptFile("rclone's output", "", started.failed);
  started.errors = KeptFile("rclone's messages", "", started.failed);
  if (started.failed) return started;
  ToolRun run{.program = remote.tools.rclone, .args = RcloneArgs(args)};
  run.output = started.output;
  run.errors = started.errors;
  run.input = input;
  pid_t child = 0;
  if (const ToolError unstarted = LaunchRealTool(run, child)) {
    started.failed = FailureOf(unstarted);
    return started;
  }
  started.pid = child;
  // Counted from this run's own launch, so of two runs at once each has its full time.
  started.deadline = Clock::now() + std::chrono::seconds(started.seconds);
  return started;
}

ArchiveError AwaitRclone(const StartedRclone& started, RcloneResult& result) {
  // Each started run needs one call here, a failed one too, since this is where its kept files are
  // closed.
  if (started.failed) {
    CloseAll({started.output, started.errors});
    return started.failed;
  }
  ToolEnd end;
  const ToolError lost = AwaitLaunchedTool(started.pid, started.deadline, end);
  // Filled before the end is judged: a run that timed out still leaves the caller what it had
  // written.
  result = {end.status, ReadAllOf(started.output), ReadAllOf(started.errors)};
  close(started.output);
  close(started.errors);
  if (lost) return FailureOf(lost);
  // Looked at before the signal, because a run stopped at its deadline may have ended by one, and
  // the time limit is the reason worth telling.
  if (end.timed_out) {
    return Failure("the remote " + ShownRemote(started.remote) + " did not answer within " +
                   std::to_string(started.seconds) + " seconds (rclone " + started.what +
                   " was stopped)");
  }
  if (end.signal != 0) return Failure("rclone was ended by signal " + std::to_string(end.signal));
  // An exit status other than 0 is no failure here; callers read it from result, as some statuses
  // only mean that nothing was found.
  return {};
}

ArchiveError RunRclone(const Remote& remote, const std::vector<std::string>& args, int seconds,
                       RcloneResult& result, int input) {
  const ArchiveError error = AwaitRclone(StartRclone(remote, args, seconds, input), result);
  // Comes after the wait, and on a failed run too.
  StopOnSignal(0);
  return error;
}

std::string RemoteFailure(const std::string& remote, const std::string& doing,
                          const std::string& rclone_said) {
  const std::string lowered = DosLowerCase(rclone_said);
  std::string what;
  const std::string user = SwitchedToUser();
  // The first match wins, so the order matters. "failed to load config file: permission denied" is
  // about our configuration and must not be told as the remote refusing; "dial tcp: i/o timeout"
  // is told as no answer in time, though it also matches the unreachable phrases.
  if (Says(lowered, {"didn't find section in config", "not found in config file",
                     "config file not found"})) {
    what = "rclone has no remote of that name configured (rclone config)";
  } else if (Says(lowered, {"failed to load config file"})) {
    // Its own configuration, not the remote: after the switch, as the board's owner.
    what = "rclone cannot read its configuration file" + (user.empty() ? "" : " as " + user);
  } else if (Says(lowered, {"no space left", "quota", "insufficient storage", "disk full",
                            "storage full", "entity too large"})) {
    what = "the remote " + ShownRemote(remote) + " is full";
  } else if (Says(lowered,
                  {"permission denied", "access denied", "forbidden", "read-only", "read only",
                   "not permitted", "accessdenied", "status 403", "401 unauthorized"})) {
    what = "the remote " + ShownRemote(remote) + " refuses the work";
  } else if (Says(lowered, {"i/o timeout", "deadline exceeded", "timed out", "timeout"})) {
    what = "the remote " + ShownRemote(remote) + " did not answer in time";
  } else if (Says(lowered, {"connection refused", "no route to host", "no such host",
                            "network is unreachable", "couldn't connect", "failed to dial",
                            "dial tcp", "handshake failed", "unable to authenticate"})) {
    what = "the remote " + ShownRemote(remote) + " is unreachable";
  } else if (Says(lowered, {"connection reset", "broken pipe", "unexpected eof", "lost connection",
                            "connection lost", "use of closed network connection"})) {
    what = "the connection to " + ShownRemote(remote) + " was cut";
  } else {
    what = "rclone failed at " + ShownRemote(remote);
  }
  // Reads, for example, "the remote r:dir is full while sending a.age (rclone: ...)"; the bracket
  // is left out when rclone said nothing.
  const std::string words = LastWords(rclone_said);
  return what + " while " + doing + (words.empty() ? "" : " (rclone: " + words + ")");
}

std::string AgeSaid(const std::string& messages) {
  return LastWords(messages);
}

int TransferTimeLimit(uint64_t bytes) {
  // 1 GiB is 1024 MiB and gets 600 + 8192 = 8792 seconds; under 1 MiB it is just 600. The cap on
  // the MiB keeps the sum well within an int.
  return ToolTimeLimitSetting().value_or(
      static_cast<int>(600 + 8 * std::min<uint64_t>(bytes >> 20, 100'000)));
}

ArchiveError SendEncrypted(const Remote& remote, int archive_fd, uint64_t size,
                           const std::string& recipients, const std::string& object,
                           SentStream& sent, std::string& why) {
  // age reads from the descriptor's current position, so an archive that was read before would
  // otherwise be sent without its beginning.
  if (lseek(archive_fd, 0, SEEK_SET) != 0)
    return Failure("cannot read the archive: " + SystemError());
  ToolRun age{.program = remote.tools.age, .args = {"--encrypt", "--recipients-file", recipients}};
  age.input = archive_fd;
  const ToolRun rcat{.program = remote.tools.rclone, .args = RcloneArgs({"rcat", object})};
  const int limit = TransferTimeLimit(size);
  PipelineEnd end;
  if (ArchiveError error = RunPipeline(age, rcat, limit, sent, end)) return error;
  const PipedTool &age_end = end.giver, &rclone_end = end.taker;

  const std::string sending = "sending " + NameIn(object);
  // The cases go from the surest cause to the least sure, as one tool's failure often brings down
  // the other.
  if (end.Late()) {
    why = sending + " to " + ShownRemote(remote.path) + " did not finish within " +
          std::to_string(limit) + " seconds";
  } else if (age_end.end.signal == 0 && age_end.end.status != 0) {
    // An exit status means age gave up by itself. Ended by a signal, it may only have lost its
    // reader when rclone stopped, so that case is left to the next branch and rclone's messages.
    why = "age could not encrypt " + NameIn(object) + " (age: " + AgeSaid(age_end.words) + ")";
  } else if (Failed(rclone_end.end) || end.pumped != PumpEnd::kWhole || age_end.end.signal != 0) {
    why = RemoteFailure(remote.path, sending, rclone_end.words);
  }
  // why is not touched when all went well, so it must come in empty for the caller to tell the two
  // apart.
  return {};
}

ArchiveError FetchDecrypted(const Remote& remote, const std::string& object, uint64_t size,
                            const std::string& identity, int into_fd, SentStream& got) {
  const ToolRun cat{.program = remote.tools.rclone, .args = RcloneArgs({"cat", object})};
  ToolRun age{.program = remote.tools.age, .args = {"--decrypt", "--identity", identity}};
  // The plaintext goes straight to the caller's file as age decrypts, so after a failure that file
  // may hold a part of it and must not be used.
  age.output = into_fd;
  const int limit = TransferTimeLimit(size);
  // The bytes are hashed on their way, for the signed hashes.
  PipelineEnd end;
  if (ArchiveError error = RunPipeline(cat, age, limit, got, end)) return error;
  const PipedTool &rclone_end = end.giver, &age_end = end.taker;

  const std::string fetching = "fetching " + NameIn(object);
  const std::string shown = ShownRemote(remote.path);
  if (end.Late()) {
    return Failure(fetching + " from " + shown + " did not finish within " + std::to_string(limit) +
                   " seconds; nothing placed");
  }
  // Put together before the ends are judged, though only a failed age makes use of it.
  const std::string undecrypted = "the copy " + NameIn(object) + " at " + shown +
                                  " does not decrypt with " + identity +
                                  " (age: " + AgeSaid(age_end.words) + "); nothing placed";
  // age that stops reading (a wrong key is known from the header) leaves
  // rclone writing into a closed pipe: the fault is age's, not the remote's.
  if (Failed(age_end.end) && (end.pumped == PumpEnd::kTakerLeft || rclone_end.end.status == 0)) {
    return Failure(undecrypted);
  }
  // When rclone fails midway, age fails as well on the copy cut short; the remote's failure is the
  // one to report then.
  if (Failed(rclone_end.end) || end.pumped != PumpEnd::kWhole) {
    return Failure(RemoteFailure(remote.path, fetching, rclone_end.words) + "; nothing placed");
  }
  if (Failed(age_end.end)) return Failure(undecrypted);
  return {};
}
