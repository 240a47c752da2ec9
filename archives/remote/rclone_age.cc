#include "archives/remote/rclone_age.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "archives/common/output.h"
#include "archives/remote/stream_hashes.h"
#include "host/board_owner.h"
#include "host/environment.h"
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

// -1 with the failure when it cannot be made.
int OutputFile(const char* what, ArchiveError& error) {
  const int fd = memfd_create(what, MFD_CLOEXEC);
  if (fd < 0 && !error) error = Failure(std::string("cannot keep ") + what + ": " + SystemError());
  return fd;
}

// The last line that says "error:" or "failed", else the last line; the tools end with
// advice (age's "report unexpected errors at ...") after the error itself.
std::string LastWords(const std::string& said) {
  std::string line, error;
  size_t start = 0;
  while (start < said.size()) {
    const size_t end = std::min(said.find('\n', start), said.size());
    std::string each = said.substr(start, end - start);
    start = end + 1;
    if (each.empty()) continue;
    line = each;
    std::string lowered = each;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.find("error:") != std::string::npos ||
        lowered.find("error :") != std::string::npos || lowered.find("failed") != std::string::npos)
      error = each;
  }
  if (!error.empty()) line = error;
  // rclone's "2026/12/25 22:46:18 ERROR : " and age's "age: error: " before the message.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') line.erase(0, 20);
  if (line.starts_with("age: error: ")) line.erase(0, 12);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line.size() > 240 ? line.substr(0, 240) + "..." : line;
}

bool Says(const std::string& lowered, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const char* phrase) { return lowered.find(phrase) != std::string::npos; });
}

// Waits for the descriptor until the deadline; false past it.
bool ReadyBy(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int got = poll(&ready, 1, static_cast<int>(std::min<long>(left, 60'000)));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

enum class PumpEnd { kWhole, kLate, kTakerLeft, kGiverFailed };

// Carries one tool's output to the other, hashing it on the way.  The
// taker's end is a socket, so that it going away is an error here and no
// SIGPIPE.
PumpEnd Pump(int from, int to, Clock::time_point deadline, SentStream& sent) {
  StreamHashes hashes;
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  PumpEnd end = PumpEnd::kWhole;
  while (end == PumpEnd::kWhole) {
    if (!ReadyBy(from, POLLIN, deadline)) {
      end = PumpEnd::kLate;
      break;
    }
    const ssize_t got = read(from, buffer.get(), 1 << 16);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) end = PumpEnd::kGiverFailed;
    if (got <= 0) break;
    hashes.Add(buffer.get(), static_cast<size_t>(got));
    if (sent.head.size() < kCopyHeadBytes) {
      sent.head.append(buffer.get(),
                       std::min(kCopyHeadBytes - sent.head.size(), static_cast<size_t>(got)));
    }
    for (ssize_t done = 0; done < got && end == PumpEnd::kWhole;) {
      if (!ReadyBy(to, POLLOUT, deadline)) {
        end = PumpEnd::kLate;
        break;
      }
      const ssize_t put = send(to, buffer.get() + done, static_cast<size_t>(got - done),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put < 0) end = PumpEnd::kTakerLeft;
      if (put > 0) done += put;
    }
    if (end == PumpEnd::kWhole) sent.bytes += static_cast<uint64_t>(got);
  }
  hashes.Into(sent);
  return end;
}

// "remote:dir/name" -> "name".
std::string NameIn(const std::string& object) {
  const size_t at = object.find_last_of("/:");
  const std::string name = at == std::string::npos ? object : object.substr(at + 1);
  // A part being sent is named after the copy it becomes.
  return name.substr(0, name.find(".partial-"));
}

struct PipelineEnd {
  ToolEnd age, rclone;
  std::string age_words, rclone_words;
};

// Both ends of a pipeline, waited for, and what each said.
PipelineEnd AwaitPipeline(pid_t age, int age_said, pid_t rclone, int rclone_said,
                          Clock::time_point deadline) {
  PipelineEnd end;
  end.age = AwaitRealTool(age, deadline);
  end.rclone = AwaitRealTool(rclone, deadline);
  StopOnSignal(0);
  end.age_words = ReadAllOf(age_said);
  end.rclone_words = ReadAllOf(rclone_said);
  close(age_said);
  close(rclone_said);
  return end;
}

std::vector<std::string> RcloneArgs(std::vector<std::string> args) {
  args.insert(args.end(), kRcloneLimits.begin(), kRcloneLimits.end());
  return args;
}

}  // namespace

ArchiveError FindOffsiteTools(OffsiteTools& tools) {
  tools = {FindRealTool("rclone", ""), FindRealTool("age", ""), FindRealTool("ssh-keygen", "")};
  for (const auto& [path, name, package] :
       {std::tuple{tools.rclone, "rclone", "rclone"}, std::tuple{tools.age, "age", "age"},
        std::tuple{tools.ssh_keygen, "ssh-keygen", "openssh-client"}}) {
    if (path.empty()) {
      return Failure(std::string(name) + " is not installed (Debian's package " + package +
                     "); off-site copies need it");
    }
  }
  return {};
}

ArchiveError CheckRemote(const std::string& remote, const std::string& option) {
  // ":sftp,host=...:path" is a remote made on the spot.
  const bool named = remote.find(':') != std::string::npos && !remote.starts_with('-');
  bool plain = !remote.empty();
  for (const char c : remote) plain = plain && static_cast<unsigned char>(c) >= 0x20;
  if (!plain || (!named && !remote.starts_with('/'))) {
    return Failure(option + " takes REMOTE:PATH as rclone names it (or an absolute directory), " +
                       "not \"" + ShownRemote(remote) + "\"",
                   kUsageError);
  }
  return {};
}

std::string ShownRemote(const std::string& remote) {
  // ":sftp,host=h,pass=x:path" carries its secrets in its name.
  if (!remote.starts_with(':')) return remote;
  std::string shown = remote;
  for (size_t at = shown.find(','); at != std::string::npos; at = shown.find(',', at + 1)) {
    const size_t equals = shown.find('=', at);
    const size_t next = shown.find_first_of(",:", at + 1);
    if (equals == std::string::npos || equals > next) continue;
    std::string key = shown.substr(at + 1, equals - at - 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!Says(key, {"pass", "key", "secret", "token", "auth"})) continue;
    const size_t end = std::min(shown.find_first_of(",:", equals), shown.size());
    shown.replace(equals + 1, end - equals - 1, "...");
  }
  return shown;
}

std::string RemoteObject(const std::string& remote, const std::string& name) {
  const char last = remote.back();
  return remote + (last == ':' || last == '/' ? "" : "/") + name;
}

StartedRclone StartRclone(const OffsiteTools& tools, const std::vector<std::string>& args,
                          int seconds, int input) {
  StartedRclone started;
  // VAULTIX_TOOL_TIME_LIMIT, when set and shorter, bounds it.
  started.what = args.front();
  started.seconds = std::min(seconds, TransferTimeLimit(UINT64_MAX));
  started.output = OutputFile("rclone's output", started.failed);
  started.errors = OutputFile("rclone's messages", started.failed);
  if (started.failed) return started;
  ToolRun run{.program = tools.rclone, .args = RcloneArgs(args)};
  run.output = started.output;
  run.errors = started.errors;
  run.input = input;
  started.pid = StartRealTool(run);
  started.deadline = Clock::now() + std::chrono::seconds(started.seconds);
  return started;
}

ArchiveError AwaitRclone(const StartedRclone& started, const std::string& remote,
                         RcloneResult& result) {
  if (started.failed) {
    if (started.output >= 0) close(started.output);
    return started.failed;
  }
  const ToolEnd end = AwaitRealTool(started.pid, started.deadline);
  result = {end.status, ReadAllOf(started.output), ReadAllOf(started.errors)};
  close(started.output);
  close(started.errors);
  if (end.timed_out) {
    return Failure("the remote " + ShownRemote(remote) + " did not answer within " +
                   std::to_string(started.seconds) + " seconds (rclone " + started.what +
                   " was stopped)");
  }
  if (end.signal != 0) return Failure("rclone was ended by signal " + std::to_string(end.signal));
  return {};
}

ArchiveError RunRclone(const OffsiteTools& tools, const std::vector<std::string>& args,
                       const std::string& remote, int seconds, RcloneResult& result, int input) {
  const ArchiveError error = AwaitRclone(StartRclone(tools, args, seconds, input), remote, result);
  StopOnSignal(0);
  return error;
}

std::string RemoteFailure(const std::string& remote, const std::string& doing,
                          const std::string& rclone_said) {
  std::string lowered = rclone_said;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string what;
  const std::string user = SwitchedToUser();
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
    what = "rclone failed at " + remote;
  }
  const std::string words = LastWords(rclone_said);
  return what + " while " + doing + (words.empty() ? "" : " (rclone: " + words + ")");
}

std::string AgeSaid(const std::string& messages) {
  return LastWords(messages);
}

int TransferTimeLimit(uint64_t bytes) {
  return ToolTimeLimitSetting().value_or(
      static_cast<int>(600 + 8 * std::min<uint64_t>(bytes >> 20, 100'000)));
}

ArchiveError SendEncrypted(const OffsiteTools& tools, int archive_fd, uint64_t size,
                           const std::string& recipients, const std::string& remote,
                           const std::string& object, SentStream& sent, std::string& why) {
  int from_age[2], to_rclone[2];
  if (pipe2(from_age, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_rclone) != 0) {
    return Failure("cannot connect age to rclone: " + SystemError());
  }
  if (lseek(archive_fd, 0, SEEK_SET) != 0)
    return Failure("cannot read the archive: " + SystemError());
  ArchiveError error;
  const int age_said = OutputFile("age's messages", error);
  const int rclone_said = OutputFile("rclone's messages", error);
  if (error) return error;
  const int limit = TransferTimeLimit(size);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);

  ToolRun age{.program = tools.age, .args = {"--encrypt", "--recipients-file", recipients}};
  age.input = archive_fd;
  age.output = from_age[1];
  age.errors = age_said;
  const pid_t age_child = StartRealTool(age);
  close(from_age[1]);
  ToolRun rcat{.program = tools.rclone, .args = RcloneArgs({"rcat", object})};
  rcat.input = to_rclone[0];
  rcat.output = rclone_said;
  const pid_t rclone_child = StartRealTool(rcat);
  close(to_rclone[0]);

  sent = {};
  const PumpEnd pumped = Pump(from_age[0], to_rclone[1], deadline, sent);
  const bool late = pumped == PumpEnd::kLate;
  // rclone sees the end of the stream, age the end of its reader.
  close(to_rclone[1]);
  close(from_age[0]);
  const PipelineEnd end = AwaitPipeline(age_child, age_said, rclone_child, rclone_said, deadline);
  const ToolEnd &age_end = end.age, &rclone_end = end.rclone;
  const std::string &age_words = end.age_words, &rclone_words = end.rclone_words;

  const std::string sending = "sending " + NameIn(object);
  if (late || age_end.timed_out || rclone_end.timed_out) {
    why = sending + " to " + ShownRemote(remote) + " did not finish within " +
          std::to_string(limit) + " seconds";
  } else if (age_end.signal == 0 && age_end.status != 0) {
    why = "age could not encrypt " + NameIn(object) + " (age: " + AgeSaid(age_words) + ")";
  } else if (rclone_end.signal != 0 || rclone_end.status != 0 || pumped != PumpEnd::kWhole ||
             age_end.signal != 0) {
    why = RemoteFailure(remote, sending, rclone_words);
  }
  return {};
}

ArchiveError FetchDecrypted(const OffsiteTools& tools, const std::string& remote,
                            const std::string& object, uint64_t size, const std::string& identity,
                            int into_fd, SentStream& got) {
  int from_rclone[2], to_age[2];
  if (pipe2(from_rclone, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_age) != 0) {
    return Failure("cannot connect rclone to age: " + SystemError());
  }
  ArchiveError error;
  const int age_said = OutputFile("age's messages", error);
  const int rclone_said = OutputFile("rclone's messages", error);
  if (error) return error;
  const int limit = TransferTimeLimit(size);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);

  ToolRun cat{.program = tools.rclone, .args = RcloneArgs({"cat", object})};
  cat.output = from_rclone[1];
  cat.errors = rclone_said;
  const pid_t rclone_child = StartRealTool(cat);
  close(from_rclone[1]);
  ToolRun age{.program = tools.age, .args = {"--decrypt", "--identity", identity}};
  age.input = to_age[0];
  age.output = into_fd;
  age.errors = age_said;
  const pid_t age_child = StartRealTool(age);
  close(to_age[0]);
  // The bytes are hashed on their way, for the signed hashes.
  got = {};
  const PumpEnd pumped = Pump(from_rclone[0], to_age[1], deadline, got);
  close(to_age[1]);
  close(from_rclone[0]);
  const PipelineEnd end = AwaitPipeline(age_child, age_said, rclone_child, rclone_said, deadline);
  const ToolEnd &age_end = end.age, &rclone_end = end.rclone;
  const std::string &age_words = end.age_words, &rclone_words = end.rclone_words;

  const std::string fetching = "fetching " + NameIn(object);
  if (pumped == PumpEnd::kLate || rclone_end.timed_out || age_end.timed_out) {
    return Failure(fetching + " from " + ShownRemote(remote) + " did not finish within " +
                   std::to_string(limit) + " seconds; nothing placed");
  }
  const bool age_failed = age_end.signal != 0 || age_end.status != 0;
  const std::string undecrypted = "the copy " + NameIn(object) + " at " + ShownRemote(remote) +
                                  " does not decrypt with " + identity +
                                  " (age: " + AgeSaid(age_words) + "); nothing placed";
  // age that stops reading (a wrong key is known from the header) leaves
  // rclone writing into a closed pipe: the fault is age's, not the remote's.
  if (age_failed && (pumped == PumpEnd::kTakerLeft || rclone_end.status == 0)) {
    return Failure(undecrypted);
  }
  if (rclone_end.signal != 0 || rclone_end.status != 0 || pumped != PumpEnd::kWhole) {
    return Failure(RemoteFailure(remote, fetching, rclone_words) + "; nothing placed");
  }
  if (age_failed) return Failure(undecrypted);
  return {};
}
