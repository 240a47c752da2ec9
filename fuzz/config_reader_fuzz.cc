// Any bytes as vaultix.cfg give thirteen entries or a run-time error, never
// a crash or a hang.  The bytes are read twice: from memory, and through a
// descriptor behind blanks that put the reader's buffer edge at a place
// chosen by the first byte.  Blanks before the first entry are skipped, so
// both reads must agree, stop and all.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/config_file.h"
#include "fuzz/fuzz_check.h"
#include "host/run_time_errors.h"

namespace {

constexpr int kEntryCount = 13;
constexpr size_t kReadSize = 4096;  // the reader's buffer
constexpr char kCtrlZ = 0x1A;

struct Outcome {
  std::vector<std::string> entries;
  int error = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadEntries(ConfigInput input) {
  Outcome outcome;
  for (int i = 0; i < kEntryCount && outcome.error == 0; ++i) {
    std::string entry;
    outcome.error = ReadEntry(input, entry).number;
    if (outcome.error == 0) outcome.entries.push_back(entry);
  }
  return outcome;
}

Outcome ReadThroughDescriptor(const std::string& bytes) {
  static const int fd = memfd_create("vaultix.cfg", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  ConfigInput input;
  input.fd = fd;
  return ReadEntries(std::move(input));
}

// Every entry byte comes from the file, in file order.
bool EntriesAreInOrderIn(const Outcome& outcome, std::string_view file) {
  size_t at = 0;
  for (const std::string& entry : outcome.entries) {
    for (char c : entry) {
      at = file.find(c, at);
      if (at == std::string_view::npos) return false;
      ++at;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Outcome outcome = ReadEntries(ConfigInputOf(bytes));

  if (outcome.error == 0) {
    FUZZ_CHECK(outcome.entries.size() == kEntryCount);
  } else {
    FUZZ_CHECK(outcome.error == kInputPastEndOfFile ||
               (outcome.error == kIllegalFunctionCall && size > kMaxTextLength));
    FUZZ_CHECK(outcome.entries.size() < kEntryCount);
  }
  const std::string_view before_end = std::string_view(bytes).substr(0, bytes.find(kCtrlZ));
  for (const std::string& entry : outcome.entries) {
    FUZZ_CHECK(entry.size() <= kMaxTextLength);
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
  }
  FUZZ_CHECK(EntriesAreInOrderIn(outcome, before_end));

  // Nothing behind a Ctrl-Z is read.
  if (before_end.size() < bytes.size()) {
    FUZZ_CHECK(ReadEntries(ConfigInputOf(std::string(before_end))) == outcome);
  }

  const size_t edge = size > 0 ? data[0] : 0;
  FUZZ_CHECK(ReadThroughDescriptor(std::string(kReadSize - edge, ' ') + bytes) == outcome);
  return 0;
}
