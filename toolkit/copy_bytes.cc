/*
 * Copies one descriptor to another in blocks of up to 128 KiB until read reports the end, and
 * returns a ToolError naming the path that failed.
 */
#include "toolkit/copy_bytes.h"

#include <errno.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "host/host_io.h"

ToolError CopyAllBytes(int from, int to, const std::string& from_path, const std::string& to_path) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    // A signal before any byte arrived is no error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ToolFailure("cannot read " + from_path + ": " + SystemError());
    if (got == 0) return {};
    if (!WriteAll(to, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      return ToolFailure("cannot write " + to_path + ": " + SystemError());
    }
  }
}
