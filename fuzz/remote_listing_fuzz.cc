// rclone's listing, whose names the remote's holder chooses: any text is
// read as entries or refused, never any other way; what is read, written
// back as JSON, reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archives/remote/remote_listing.h"
#include "fuzz/fuzz_check.h"

namespace {

// Escapes only quotes, backslashes and bytes below 0x20; bytes from 0x80 up pass through as they
// are, so UTF-8 names keep their bytes.
std::string Quoted(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and count as a control code
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      static constexpr char kDigits[] = "0123456789abcdef";
      json += "\\u00";
      json += kDigits[byte >> 4];
      json += kDigits[byte & 15];
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string Written(const std::vector<RemoteFile>& files) {
  std::string json = "[";
  for (const RemoteFile& file : files) {
    // Longer than the opening bracket means an entry is already there.
    if (json.size() > 1) json += ",";
    // Both hashes are written even when empty, so an empty one must read back as empty.
    json += "{\"Name\":" + Quoted(file.name) + ",\"Size\":" + std::to_string(file.size) +
            ",\"IsDir\":" + (file.directory ? "true" : "false") +
            ",\"Hashes\":{\"md5\":" + Quoted(file.md5) + ",\"sha1\":" + Quoted(file.sha1) + "}}";
  }
  return json + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto files = ParseListing(text);
  if (!files) return 0;
  const auto again = ParseListing(Written(*files));
  // The size must match before the loop, which indexes both lists by the first one's length.
  FUZZ_CHECK(again && again->size() == files->size());
  for (size_t i = 0; i < files->size(); ++i) {
    const RemoteFile &a = (*files)[i], &b = (*again)[i];
    FUZZ_CHECK(a.name == b.name && a.size == b.size && a.directory == b.directory &&
               a.md5 == b.md5 && a.sha1 == b.sha1);
  }
  return 0;
}
