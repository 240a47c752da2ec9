// Any line of offsite's record of what was sent: read as one copy or as
// nothing; a copy read, written back, reads as the same copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archives/remote/offsite_record.h"
#include "fuzz/fuzz_check.h"

namespace {

bool Same(const SentCopy& a, const SentCopy& b) {
  return a.remote == b.remote && a.name == b.name && a.archive_size == b.archive_size &&
         a.archive_mtime_ns == b.archive_mtime_ns && a.sent_size == b.sent_size && a.md5 == b.md5 &&
         a.sha1 == b.sha1 && a.sha256 == b.sha256 && a.signature_size == b.signature_size &&
         a.signature_md5 == b.signature_md5 && a.signature_sha1 == b.signature_sha1 &&
         a.head_sha256 == b.head_sha256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  SentCopy copy;
  if (!ParseRecordLine(line, copy)) return 0;
  FUZZ_CHECK(!copy.remote.empty() && !copy.name.empty());
  FUZZ_CHECK(copy.archive_size >= 0 && copy.archive_mtime_ns >= 0 && copy.sent_size >= 0 &&
             copy.signature_size >= 0);
  std::string written = RecordLineOf(copy);
  FUZZ_CHECK(!written.empty() && written.back() == '\n');
  written.pop_back();
  SentCopy back;
  FUZZ_CHECK(ParseRecordLine(written, back));
  FUZZ_CHECK(Same(copy, back));
  return 0;
}
