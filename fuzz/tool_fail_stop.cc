// Replaces the failure of platform/common/tool.cc in the fuzz targets over a
// platform tool's code: an exception instead of an exit, with the message.
#include <string>
#include <string_view>

#include "fuzz/fuzz_stop.h"
#include "platform/common/tool.h"

void Fail(std::string_view message, int status) {
  throw ToolFuzzStop{std::string(message), status};
}

std::string SystemError() {
  return "system error";
}
