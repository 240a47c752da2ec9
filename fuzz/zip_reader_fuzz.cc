// Any bytes as the old archive of a ZIP update: the directory is read, or
// the reader returns a reason that names the archive, never anything
// else; what is read lies within the file, and each entry's span, when its
// local header agrees, lies between its header and the central directory,
// apart from every other entry's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip_format.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::string kShown = "DAY.ZIP";

bool NamesTheArchive(const ToolError& error) {
  return error.status == 1 && error.reason.find(kShown) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("zip-reader-fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  ZipDirectory directory;
  if (const ToolError error = ReadZipDirectory(fd, kShown, ZipRole::kOld, directory)) {
    FUZZ_CHECK(NamesTheArchive(error));
    close(fd);
    return 0;
  }
  FUZZ_CHECK(size == 0 || directory.offset < size);
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // from the local header to the end
  for (const ZipEntry& entry : directory.entries) {
    FUZZ_CHECK(entry.record.size() >= kCentralRecordSize + entry.name.size());
    FUZZ_CHECK(entry.record.compare(kCentralRecordSize, entry.name.size(), entry.name) == 0);
    EntrySpan span;
    if (const ToolError error = ReadEntrySpan(fd, directory, entry, kShown, ZipRole::kOld, span)) {
      FUZZ_CHECK(NamesTheArchive(error));
      continue;
    }
    FUZZ_CHECK(entry.local_offset + kLocalHeaderSize + entry.name.size() <= span.data);
    FUZZ_CHECK(span.data + entry.compressed_size <= span.end);
    FUZZ_CHECK(span.end <= directory.offset);
    spans.emplace_back(entry.local_offset, span.end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) FUZZ_CHECK(spans[i - 1].second <= spans[i].first);
  close(fd);
  return 0;
}
