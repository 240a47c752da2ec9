/*
 * Sends archives encrypted to a remote and fetches them back, with rclone and age as child
 * processes. SendEncrypted stands between the two: age writes into a pipe, and Pump hashes and
 * counts what arrives and passes it to rclone through a socket. FetchDecrypted joins them directly
 * and lets age write into the caller's descriptor. Both set one deadline for the whole transfer
 * and judge how the tools ended after AwaitPipeline. LastWords and RemoteFailure turn the
 * collected messages into one line for the user.
 */
#include "archives/rclone_age.h"

#include <errno.h>
#include <fcntl.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "archives/output.h"
#include "platform/common/real_tool.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"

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

// A file in memory rather than a pipe: a tool can write its messages without waiting for a reader,
// and they are read once it has ended.
int OutputFile(const char* what) {
  const int fd = memfd_create(what, MFD_CLOEXEC);
  if (fd < 0) Fail(std::string("cannot keep ") + what + ": " + SystemError());
  return fd;
}

// The last line that says "error:" or "failed", else the last line; the tools end with
// advice (age's "report unexpected errors at ...") after the error itself.
std::string LastWords(const std::string& said) {
  // A later error line replaces an earlier one, and empty lines are skipped. From "start",
  // "failed: a" and "some advice" the second is taken.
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
  // A tab, a carriage return or an escape in a tool's message becomes a blank, so that it does not
  // move the cursor.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line.size() > 240 ? line.substr(0, 240) + "..." : line;
}

// The phrases must be in lower case as well, since nothing is lowered here; one match is enough.
bool Says(const std::string& lowered, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const char* phrase) { return lowered.find(phrase) != std::string::npos; });
}

// High four bits first: the byte 0x3f gives "3f".
std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Waits for the descriptor until the deadline; false past it.
bool ReadyBy(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    // The limit can be any positive int of seconds from the environment, which in milliseconds may
    // not fit poll's int. Each wait is therefore a minute at most, and the time left is worked out
    // anew.
    const int got = poll(&ready, 1, static_cast<int>(std::min<long>(left, 60'000)));
    // A hangup or an error counts as ready too, so that the read or send that follows reports it.
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

// Carries age's output to rclone, hashing it on the way.  False when
// rclone stopped taking it or the deadline passed.
bool Pump(int from, int to, Clock::time_point deadline, SentStream& sent, bool& late) {
  md5_ctx md5;
  sha1_ctx sha1;
  md5_init(&md5);
  sha1_init(&sha1);
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  bool whole = true;
  for (;;) {
    if (!ReadyBy(from, POLLIN, deadline)) {
      late = true;
      whole = false;
      break;
    }
    const ssize_t got = read(from, buffer.get(), 1 << 16);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    md5_update(&md5, static_cast<size_t>(got), reinterpret_cast<uint8_t*>(buffer.get()));
    sha1_update(&sha1, static_cast<size_t>(got), reinterpret_cast<uint8_t*>(buffer.get()));
    // One read may need several sends: if the socket takes 20000 of 65536 bytes, the next send
    // starts there with the 45536 left.
    for (ssize_t done = 0; done < got && whole;) {
      if (!ReadyBy(to, POLLOUT, deadline)) {
        late = true;
        whole = false;
        break;
      }
      // A socket, so that rclone going away is an error here and no SIGPIPE.
      const ssize_t put = send(to, buffer.get() + done, static_cast<size_t>(got - done),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      // With MSG_DONTWAIT a full socket gives EAGAIN instead of blocking past the deadline, and
      // the loop goes back to ReadyBy, which watches the clock.
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put < 0) whole = false;
      if (put > 0) done += put;
    }
    if (!whole) break;
    // Counted once the block has gone out in full, while the hashes took it on reading. The two
    // cover the same bytes when the result is true, but may differ when it is false.
    sent.bytes += static_cast<uint64_t>(got);
  }
  // Sized for the longer digest: 20 bytes of SHA-1 also hold the 16 of MD5, whose text is taken
  // before the buffer is used again.
  uint8_t digest[SHA1_DIGEST_SIZE];
  md5_digest(&md5, MD5_DIGEST_SIZE, digest);
  sent.md5 = Hex(digest, MD5_DIGEST_SIZE);
  sha1_digest(&sha1, SHA1_DIGEST_SIZE, digest);
  sent.sha1 = Hex(digest, SHA1_DIGEST_SIZE);
  return whole;
}

// "remote:dir/name" -> "name".
std::string NameIn(const std::string& object) {
  // The colon counts as well as the slash, since "remote:a.age" has no directory and must still
  // give "a.age".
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
  // Both waits share the deadline, so the second has what the first left of it. The messages are
  // read after both, when the tools have said all they will.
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

// The limits go after the caller's arguments, so that rclone's command stays first.
std::vector<std::string> RcloneArgs(std::vector<std::string> args) {
  args.insert(args.end(), kRcloneLimits.begin(), kRcloneLimits.end());
  return args;
}

}  // namespace

OffsiteTools FindOffsiteTools() {
  OffsiteTools tools{FindRealTool("rclone", ""), FindRealTool("age", "")};
  for (const auto& [path, name] :
       {std::pair{tools.rclone, "rclone"}, std::pair{tools.age, "age"}}) {
    // An empty path means that the tool was not found. rclone is looked at first, so it is the one
    // named when both are missing.
    if (path.empty()) {
      Fail(std::string(name) + " is not installed (Debian's package " + name +
           "); off-site copies need it");
    }
  }
  return tools;
}

// A leading dash is refused because rclone would take it for an option. Control characters are
// refused too: a tab or line end in the name would also split a line of the offsite record.
void CheckRemote(const std::string& remote, const std::string& option) {
  // ":sftp,host=...:path" is a remote made on the spot.
  const bool named = remote.find(':') != std::string::npos && !remote.starts_with('-');
  bool plain = !remote.empty();
  for (const char c : remote) plain = plain && static_cast<unsigned char>(c) >= 0x20;
  if (!plain || (!named && !remote.starts_with('/'))) {
    Fail(option + " takes REMOTE:PATH as rclone names it (or an absolute directory), not \"" +
             ShownRemote(remote) + "\"",
         2);
  }
}

std::string ShownRemote(const std::string& remote) {
  // ":sftp,host=h,pass=x:path" carries its secrets in its name.
  if (!remote.starts_with(':')) return remote;
  std::string shown = remote;
  // The position stays on the comma before the key, which the replacement does not move, so the
  // search goes on correctly although the length changed. ":sftp,host=h,pass=x:path" becomes
  // ":sftp,host=h,pass=...:path".
  for (size_t at = shown.find(','); at != std::string::npos; at = shown.find(',', at + 1)) {
    const size_t equals = shown.find('=', at);
    const size_t next = shown.find_first_of(",:", at + 1);
    // With no equals sign before the next comma or colon the key has no value, and there is
    // nothing to replace.
    if (equals == std::string::npos || equals > next) continue;
    std::string key = shown.substr(at + 1, equals - at - 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!Says(key, {"pass", "key", "secret", "token", "auth"})) continue;
    const size_t end = std::min(shown.find_first_of(",:", equals), shown.size());
    shown.replace(equals + 1, end - equals - 1, "...");
  }
  return shown;
}

// The remote must not be empty, as back() needs a character; CheckRemote refuses an empty one.
// "r:" gives "r:name", and "r:dir" gives "r:dir/name".
std::string RemoteObject(const std::string& remote, const std::string& name) {
  const char last = remote.back();
  return remote + (last == ':' || last == '/' ? "" : "/") + name;
}

// A non-zero exit status is returned for the caller to judge, while a timeout or a signal fails
// here. args must not be empty, since its first element is named in the timeout message.
RcloneResult RunRclone(const OffsiteTools& tools, const std::vector<std::string>& args,
                       const std::string& remote, int seconds) {
  // The caller's seconds are capped by the general limit, 600 unless the environment sets another,
  // so a small limit there shortens these commands too.
  const int time_limit_seconds = std::min(seconds, TransferTimeLimit(0));
  const int output = OutputFile("rclone's output"), errors = OutputFile("rclone's messages");
  ToolRun run{.program = tools.rclone, .args = RcloneArgs(args)};
  run.output = output;
  run.errors = errors;
  const pid_t child = StartRealTool(run);
  const ToolEnd end = AwaitRealTool(child, Clock::now() + std::chrono::seconds(time_limit_seconds));
  StopOnSignal(0);
  RcloneResult result{end.status, ReadAllOf(output), ReadAllOf(errors)};
  close(output);
  close(errors);
  if (end.timed_out) {
    Fail("the remote " + ShownRemote(remote) + " did not answer within " +
         std::to_string(time_limit_seconds) + " seconds (rclone " + args.front() + " was stopped)");
  }
  if (end.signal != 0) Fail("rclone was ended by signal " + std::to_string(end.signal));
  return result;
}

// The first group that matches decides, so their order matters: "dial tcp: i/o timeout" has
// phrases of two groups and is reported as no answer in time, not as unreachable. The phrases are
// sought in everything rclone said, while the quotation at the end is one line of it.
std::string RemoteFailure(const std::string& remote, const std::string& doing,
                          const std::string& rclone_said) {
  std::string lowered = rclone_said;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string what;
  if (Says(lowered, {"didn't find section in config", "not found in config file",
                     "config file not found"})) {
    what = "rclone has no remote of that name configured (rclone config)";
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
  if (const char* limit = std::getenv("VAULTIX_TOOL_TIME_LIMIT")) {
    // atoi gives 0 for text that is not a number; zero and negative values fall through to the
    // calculation.
    const int seconds = std::atoi(limit);
    if (seconds > 0) return seconds;
  }
  // Ten minutes, and eight seconds for each full MiB: 1 GiB gives 600 + 8 * 1024 = 8792 seconds.
  // The cap of 100,000 MiB holds the result to 800,600, well within an int.
  return static_cast<int>(600 + 8 * std::min<uint64_t>(bytes >> 20, 100'000));
}

SentStream SendEncrypted(const OffsiteTools& tools, int archive_fd, uint64_t size,
                         const std::string& recipients, const std::string& remote,
                         const std::string& object, std::string& why) {
  int from_age[2], to_rclone[2];
  if (pipe2(from_age, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_rclone) != 0) {
    Fail("cannot connect age to rclone: " + SystemError());
  }
  // age reads from wherever the descriptor stands, so an archive that was read before would
  // otherwise be encrypted from the middle or as nothing.
  if (lseek(archive_fd, 0, SEEK_SET) != 0) Fail("cannot read the archive: " + SystemError());
  const int age_said = OutputFile("age's messages"), rclone_said = OutputFile("rclone's messages");
  const int limit = TransferTimeLimit(size);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);

  ToolRun age{.program = tools.age, .args = {"--encrypt", "--recipients-file", recipients}};
  age.input = archive_fd;
  age.output = from_age[1];
  age.errors = age_said;
  const pid_t age_child = StartRealTool(age);
  // Our copy of the write end has to go, or the read in Pump would wait on after age had ended.
  close(from_age[1]);
  ToolRun rcat{.program = tools.rclone, .args = RcloneArgs({"rcat", object})};
  rcat.input = to_rclone[0];
  rcat.output = rclone_said;
  const pid_t rclone_child = StartRealTool(rcat);
  // While our copy of rclone's end is open, rclone's exit would not turn a send into an error.
  close(to_rclone[0]);

  SentStream sent;
  bool late = false;
  const bool pumped = Pump(from_age[0], to_rclone[1], deadline, sent, late);
  // rclone sees the end of the stream, age the end of its reader.
  close(to_rclone[1]);
  // Both ends are closed before the wait: rclone reads until its input ends, and after an early
  // stop of Pump age could hang on a full pipe.
  close(from_age[0]);
  const PipelineEnd end = AwaitPipeline(age_child, age_said, rclone_child, rclone_said, deadline);
  const ToolEnd &age_end = end.age, &rclone_end = end.rclone;
  const std::string &age_words = end.age_words, &rclone_words = end.rclone_words;

  const std::string sending = "sending " + NameIn(object);
  // A timeout is judged first, since a tool stopped for it ends badly as well. age's own error
  // status comes next, because rclone may have ended well on a short stream. An age ended by a
  // signal is put down to the remote, as SIGPIPE is what it can get once rclone is gone. On
  // success why is left as it was.
  if (late || age_end.timed_out || rclone_end.timed_out) {
    why = sending + " to " + ShownRemote(remote) + " did not finish within " +
          std::to_string(limit) + " seconds";
  } else if (age_end.signal == 0 && age_end.status != 0) {
    why = "age could not encrypt " + NameIn(object) + " (age: " + AgeSaid(age_words) + ")";
  } else if (rclone_end.signal != 0 || rclone_end.status != 0 || !pumped || age_end.signal != 0) {
    why = RemoteFailure(remote, sending, rclone_words);
  }
  return sent;
}

void FetchDecrypted(const OffsiteTools& tools, const std::string& remote, const std::string& object,
                    uint64_t size, const std::string& identity, int into_fd) {
  int stream[2];
  if (pipe2(stream, O_CLOEXEC) != 0) Fail("cannot connect rclone to age: " + SystemError());
  const int age_said = OutputFile("age's messages"), rclone_said = OutputFile("rclone's messages");
  const int limit = TransferTimeLimit(size);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);

  ToolRun cat{.program = tools.rclone, .args = RcloneArgs({"cat", object})};
  cat.output = stream[1];
  cat.errors = rclone_said;
  const pid_t rclone_child = StartRealTool(cat);
  // Each end is closed here once its child has it, so that age sees the end of input when rclone
  // exits, and rclone a broken pipe when age does.
  close(stream[1]);
  ToolRun age{.program = tools.age, .args = {"--decrypt", "--identity", identity}};
  age.input = stream[0];
  // age writes straight into the caller's descriptor, which may therefore hold part of the archive
  // when a check below fails.
  age.output = into_fd;
  age.errors = age_said;
  const pid_t age_child = StartRealTool(age);
  close(stream[0]);
  const PipelineEnd end = AwaitPipeline(age_child, age_said, rclone_child, rclone_said, deadline);
  const ToolEnd &age_end = end.age, &rclone_end = end.rclone;
  const std::string &age_words = end.age_words, &rclone_words = end.rclone_words;

  const std::string fetching = "fetching " + NameIn(object);
  if (rclone_end.timed_out || age_end.timed_out) {
    Fail(fetching + " from " + ShownRemote(remote) + " did not finish within " +
         std::to_string(limit) + " seconds; nothing placed");
  }
  // rclone is judged before age: a stream cut short makes the decryption fail too, and the message
  // would then point at the identity.
  if (rclone_end.signal != 0 || rclone_end.status != 0) {
    Fail(RemoteFailure(remote, fetching, rclone_words) + "; nothing placed");
  }
  if (age_end.signal != 0 || age_end.status != 0) {
    Fail("the copy " + NameIn(object) + " at " + ShownRemote(remote) + " does not decrypt with " +
         identity + " (age: " + AgeSaid(age_words) + "); nothing placed");
  }
}
