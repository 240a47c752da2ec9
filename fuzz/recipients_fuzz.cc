// Any text as offsite's recipients file: taken only when it names a
// recipient and holds no private key, else refused with one line that names
// the file and, for a bad line, its number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archives/remote/recipients.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string why = WhyNotRecipients(text, "F");
  FUZZ_CHECK(why.find('\n') == std::string::npos);
  if (!why.empty()) {
    FUZZ_CHECK(why.starts_with("line ") || why == "the recipients file F names no recipient");
    FUZZ_CHECK(why.find("of the recipients file F") != std::string::npos ||
               !why.starts_with("line "));
    return 0;
  }
  FUZZ_CHECK(text.find("AGE-SECRET-KEY-") == std::string::npos);
  FUZZ_CHECK(text.find("PRIVATE KEY") == std::string::npos);
  // Each line that age reads as a recipient is one of the kinds we know.
  bool any = false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == '#') continue;
    FUZZ_CHECK(line.starts_with("age1") || line.starts_with("ssh-ed25519 ") ||
               line.starts_with("ssh-rsa "));
    any = true;
  }
  FUZZ_CHECK(any);
  return 0;
}
