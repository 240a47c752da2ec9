/*
 * Streams one entry's bytes from the archive to a callback while keeping a running size and CRC,
 * and turns DOS date fields into a time_t. Stored and deflated entries share the read loop and the
 * closing checks. Pieces go out before those checks, so a caller can rely on them only once an
 * empty fault returns.
 */
#include "formats/zip_inflate.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/shown_text.h"

namespace {

constexpr size_t kBuffer = size_t{1} << 16;

ZipFault DamagedEntry(const ZipEntry& entry, const std::string& why) {
  return ZipFault{ZipFaultKind::kDamaged, ShownText(entry.name) + " " + why};
}

}  // namespace

ZipFault InflateEntry(int fd, const ZipEntry& entry, const EntrySpan& span,
                      const std::function<void(std::string_view piece)>& use) {
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return DamagedEntry(entry, "is stored by method " + std::to_string(entry.method) +
                                   ", which pkzip does not read");
  }
  const bool deflated = entry.method == kMethodDeflated;
  z_stream inflater{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
  if (deflated && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
    return ZipFault{ZipFaultKind::kUnreadable, "no memory to inflate " + ShownText(entry.name)};
  }
  std::unique_ptr<char[]> input(new char[kBuffer]);
  std::unique_ptr<Bytef[]> output(new Bytef[kBuffer]);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  // A stored entry has no stream to finish, so it starts as ended; a deflated one with no
  // compressed bytes stays at Z_OK and is refused below.
  int result = deflated ? Z_OK : Z_STREAM_END;
  const auto take = [&](const void* bytes, size_t count) {
    crc = crc32(crc, static_cast<const Bytef*>(bytes), static_cast<uInt>(count));
    size += count;
    use(std::string_view(static_cast<const char*>(bytes), count));
  };
  ZipFault fault;
  for (uint64_t offset = span.data, left = entry.compressed_size; left > 0 && !fault;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kBuffer));
    const ssize_t got = pread(fd, input.get(), piece, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      fault = ZipFault{ZipFaultKind::kUnreadable, got == 0 ? "it ended early" : strerror(errno)};
      // Leaving the loop instead of returning lets inflateEnd release the inflater.
      break;
    }
    offset += static_cast<uint64_t>(got);
    left -= static_cast<uint64_t>(got);
    if (!deflated) {
      take(input.get(), static_cast<size_t>(got));
      continue;
    }
    inflater.next_in = reinterpret_cast<Bytef*>(input.get());
    inflater.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean zlib holds more, so inflate runs again even with no input
    // left.
    while (result == Z_OK && (inflater.avail_in > 0 || inflater.avail_out == 0)) {
      inflater.next_out = output.get();
      inflater.avail_out = kBuffer;
      result = inflate(&inflater, Z_NO_FLUSH);
      // No progress: the output was full just as the piece ran out.
      if (result == Z_BUF_ERROR) result = Z_OK;
      take(output.get(), kBuffer - inflater.avail_out);
      // Past the entry's size it is no entry of this record, however long.
      if (size > entry.size) result = Z_DATA_ERROR;
    }
    // The stream must end exactly at the entry's last compressed byte.
    if (result == Z_STREAM_END && (inflater.avail_in > 0 || left > 0)) result = Z_DATA_ERROR;
  }
  if (deflated) inflateEnd(&inflater);
  if (fault) return fault;
  if (result != Z_STREAM_END) return DamagedEntry(entry, "does not inflate");
  if (size != entry.size) return DamagedEntry(entry, "has another size than its record says");
  if (crc != entry.crc) return DamagedEntry(entry, "has another CRC than its record says");
  return {};
}

std::time_t StoredTimeOf(const ZipEntry& entry) {
  std::tm local{};
  // DOS years count from 1980, tm_year from 1900: date 0x5A21 gives 45 + 80 = 125, month 1 - 1 = 0
  // and day 1, so 1 January 2025.
  local.tm_year = (entry.dos_date >> 9) + 80;
  local.tm_mon = (entry.dos_date >> 5 & 15) - 1;
  local.tm_mday = entry.dos_date & 31;
  local.tm_hour = entry.dos_time >> 11;
  local.tm_min = entry.dos_time >> 5 & 63;
  local.tm_sec = (entry.dos_time & 31) * 2;
  // -1 leaves mktime to decide whether daylight saving applied.
  local.tm_isdst = -1;
  return std::mktime(&local);
}
