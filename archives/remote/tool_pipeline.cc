/*
 * Starts two programs and stands between them, reading what the giver writes and sending it to the
 * taker while Pump hashes it. Our copies of the tools' ends are closed after the launches, and our
 * own ends before the waits, as an end left open would hide that the other side has finished. An
 * empty error from RunPipeline says that both tools were started and awaited; how they fared is in
 * end.
 */
#include "archives/remote/tool_pipeline.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "archives/common/output.h"
#include "host/path_rules.h"
#include "toolkit/temporaries.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the descriptor until the deadline; false past it.
bool ReadyBy(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    // Waits of a minute at most keep the value within an int; the loop then measures again. A
    // positive result may also mean a hang-up or an error, which the read or send that follows
    // brings out.
    const int got = poll(&ready, 1, static_cast<int>(std::min<long>(left, 60'000)));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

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
    // A read of 0 is the giver's end of stream and leaves end at kWhole.
    if (got <= 0) break;
    hashes.Add(buffer.get(), static_cast<size_t>(got));
    // With reads of 700 and then 65536 bytes, the head takes 700 and then 324 of the second.
    if (sent.head.size() < kCopyHeadBytes) {
      sent.head.append(buffer.get(),
                       std::min(kCopyHeadBytes - sent.head.size(), static_cast<size_t>(got)));
    }
    for (ssize_t done = 0; done < got && end == PumpEnd::kWhole;) {
      if (!ReadyBy(to, POLLOUT, deadline)) {
        end = PumpEnd::kLate;
        break;
      }
      // The socket may take part of the piece: after 40000 of 65536 bytes the next turn sends the
      // other 25536. MSG_DONTWAIT keeps send from blocking past the deadline, and EAGAIN goes back
      // to the poll.
      const ssize_t put = send(to, buffer.get() + done, static_cast<size_t>(got - done),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put < 0) end = PumpEnd::kTakerLeft;
      if (put > 0) done += put;
    }
    // Counted once the whole piece is through, while the hashes had it before sending; so they
    // match what was sent only when end is kWhole.
    if (end == PumpEnd::kWhole) sent.bytes += static_cast<uint64_t>(got);
  }
  hashes.Into(sent);
  return end;
}

}  // namespace

ArchiveError RunPipeline(ToolRun giver, ToolRun taker, int seconds, SentStream& through,
                         PipelineEnd& end) {
  const std::string giver_name = BaseNameOf(giver.program), taker_name = BaseNameOf(taker.program);
  int to_pump[2] = {-1, -1}, from_pump[2] = {-1, -1};
  if (pipe2(to_pump, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from_pump) != 0) {
    const ArchiveError error =
        Failure("cannot connect " + giver_name + " to " + taker_name + ": " + SystemError());
    CloseAll({to_pump[0], to_pump[1]});
    return error;
  }
  ArchiveError error;
  const int giver_said = KeptFile(giver_name + "'s messages", "", error);
  const int taker_said = KeptFile(taker_name + "'s messages", "", error);
  if (error) {
    CloseAll({to_pump[0], to_pump[1], from_pump[0], from_pump[1], giver_said, taker_said});
    return error;
  }
  // Carrying and both waits share this: with 60 seconds and 50 spent carrying, the two tools have
  // the same last 10 to finish.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  giver.output = to_pump[1];
  giver.errors = giver_said;
  taker.input = from_pump[0];
  if (taker.output < 0) taker.output = taker_said;
  taker.errors = taker_said;
  pid_t giver_child = 0, taker_child = 0;
  ToolError failed = LaunchRealTool(giver, giver_child);
  close(to_pump[1]);
  if (!failed) failed = LaunchRealTool(taker, taker_child);
  // With our copy gone, the taker's exit makes send fail at once instead of filling a socket
  // nobody reads.
  close(from_pump[0]);
  if (!failed) {
    // Pump adds to the byte count and the head, so they must start empty.
    through = {};
    end.pumped = Pump(to_pump[0], from_pump[1], deadline, through);
  }
  // The taker sees the end of the stream, the giver the end of its reader.
  close(from_pump[1]);
  close(to_pump[0]);
  // A deadline passed stops a tool at once: the one left when the other
  // could not start or was lost.
  const auto await = [&](pid_t child, ToolEnd& tool_end) {
    if (child <= 0) return;
    const ToolError lost = AwaitLaunchedTool(child, failed ? Clock::now() : deadline, tool_end);
    if (lost && !failed) failed = lost;
  };
  await(giver_child, end.giver.end);
  await(taker_child, end.taker.end);
  StopOnSignal(0);
  end.giver.words = ReadAllOf(giver_said);
  end.taker.words = ReadAllOf(taker_said);
  CloseAll({giver_said, taker_said});
  if (failed) return FailureOf(failed);
  return {};
}
