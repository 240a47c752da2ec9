// Two tools joined through us, as offsite's age | rclone rcat and fetch's
// rclone cat | age -d run: what one writes is carried to the other and
// hashed on its way, both within one time limit.
#pragma once

#include <string>

#include "archives/common/archive_error.h"
#include "archives/remote/stream_hashes.h"
#include "toolkit/real_tool.h"

// How the carrying ended: all of it, past the time limit, the taker gone
// before it took everything, or the giver's output unreadable.
enum class PumpEnd { kWhole, kLate, kTakerLeft, kGiverFailed };

// One of two tools joined by a pipe: how it ended, and what it said.
struct PipedTool {
  ToolEnd end;
  std::string words;
};

struct PipelineEnd {
  PipedTool giver, taker;
  PumpEnd pumped = PumpEnd::kWhole;
  bool Late() const {
    return pumped == PumpEnd::kLate || giver.end.timed_out || taker.end.timed_out;
  }
};

// The giver's output carried into the taker and hashed on its way into
// through, within the seconds; each tool's messages kept, and the taker's
// output with them unless it has a place of its own.  A tool that cannot
// start, or that the wait loses, leaves the other stopped and fails.
ArchiveError RunPipeline(ToolRun giver, ToolRun taker, int seconds, SentStream& through,
                         PipelineEnd& end);
