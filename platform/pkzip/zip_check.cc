#include "platform/pkzip/zip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/host_files.h"
#include "platform/pkzip/chunk_deflate.h"
#include "platform/pkzip/chunk_workers.h"
#include "toolkit/tool.h"

namespace {

constexpr size_t kBuffer = size_t{1} << 16;

ToolError CheckFailed(const std::string& shown_name, const std::string& entry,
                      const std::string& reason) {
  return ToolFailure("the new " + shown_name + " failed its check (" + entry + "): " + reason +
                     "; left unchanged");
}

// Reads size bytes at offset through the buffer, a piece at a time; use
// returns what was wrong with a piece.
template <typename Use>
ToolError ReadPieces(int fd, uint64_t offset, uint64_t size, char* buffer, const std::string& what,
                     Use use) {
  while (size > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, kBuffer));
    if (ToolError error = ReadInto(fd, offset, buffer, piece, what)) return error;
    if (ToolError error = use(piece)) return error;
    offset += piece;
    size -= piece;
  }
  return {};
}

// What inflating one piece of a written entry found.
struct PieceInflated {
  bool whole = false;
  uLong crc = 0;
  uint64_t size = 0;
};

// A worker's inflater and its buffers, for pieces of at most kPieceBytes.
constexpr size_t kPieceBytes = kDeflateChunk + kDeflateChunk / 8;
struct PieceInflater {
  z_stream stream{};
  std::unique_ptr<Bytef[]> input;
  std::unique_ptr<Bytef[]> output{new Bytef[kBuffer]};
  bool ready = false;  // zlib had the memory for it
  explicit PieceInflater(size_t largest_piece) : input(new Bytef[largest_piece]) {
    ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
  }
  ~PieceInflater() {
    if (ready) inflateEnd(&stream);
  }
};
constexpr size_t kInflaterBytes = kPieceBytes + kBuffer + (size_t{48} << 10);

// A piece inflates from a fresh window, so it refers to no byte before it.
// All but the last must then stand at a block boundary on a byte, not after
// the final block (zlib's data_type is exactly 128 there); the last must end
// the stream with its last byte.
PieceInflated InflatePiece(PieceInflater& inflater, size_t size, bool last) {
  z_stream& stream = inflater.stream;
  PieceInflated found;
  if (inflateReset(&stream) != Z_OK) return found;
  found.crc = crc32(0, nullptr, 0);
  stream.next_in = inflater.input.get();
  stream.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  int state = 0;  // data_type after the last call that made progress
  while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
    stream.next_out = inflater.output.get();
    stream.avail_out = kBuffer;
    result = inflate(&stream, Z_NO_FLUSH);
    // No progress: the output was full just as the piece ran out.  zlib
    // also leaves its block-boundary mark on entry then, so it is kept.
    if (result == Z_BUF_ERROR) {
      result = Z_OK;
      break;
    }
    state = stream.data_type;
    const size_t made = kBuffer - stream.avail_out;
    found.crc = crc32(found.crc, inflater.output.get(), static_cast<uInt>(made));
    found.size += made;
  }
  found.whole =
      stream.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && state == 128);
  return found;
}

// The stored bytes, a piece at a time and a batch of pieces side by side,
// must inflate to the file's size and CRC.
ToolError CheckWritten(int fd, const ZipEntry& stored, const EntrySpan& span, const ZipEntry& wrote,
                       const std::vector<uint32_t>& pieces, const std::string& shown_name) {
  if (stored.name != wrote.name) {
    return CheckFailed(shown_name, stored.name, "it should be " + wrote.name);
  }
  const std::string not_as_written = "its header or record is not as written";
  if (stored.record != wrote.record) return CheckFailed(shown_name, stored.name, not_as_written);
  std::string header;
  if (ToolError error = ReadAt(fd, stored.local_offset, span.data - stored.local_offset,
                               "the new " + shown_name, header)) {
    return error;
  }
  if (header != LocalHeader(wrote)) return CheckFailed(shown_name, stored.name, not_as_written);
  const std::string damaged = "it does not inflate to the file's bytes";
  uint64_t total = 0;
  uint32_t largest = 0;
  for (const uint32_t piece : pieces) {
    if (piece > kPieceBytes) return CheckFailed(shown_name, stored.name, damaged);
    total += piece;
    largest = std::max(largest, piece);
  }
  if (pieces.empty() || total != stored.compressed_size) {
    return CheckFailed(shown_name, stored.name, damaged);
  }
  std::vector<std::unique_ptr<PieceInflater>> inflaters(
      std::min(pieces.size(), WorkerCount(kInflaterBytes)));
  for (auto& inflater : inflaters) {
    inflater = std::make_unique<PieceInflater>(largest);
    if (!inflater->ready) return ToolFailure("no memory to check the new archive");
  }
  std::vector<PieceInflated> found(inflaters.size());
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  uint64_t offset = span.data;
  for (size_t first = 0; first < pieces.size(); first += inflaters.size()) {
    const size_t batch = std::min(inflaters.size(), pieces.size() - first);
    for (size_t i = 0; i < batch; ++i) {
      if (ToolError error = ReadInto(fd, offset, reinterpret_cast<char*>(inflaters[i]->input.get()),
                                     pieces[first + i], "the new " + shown_name)) {
        return error;
      }
      offset += pieces[first + i];
    }
    RunOnWorkers(batch, batch, [&](size_t i, size_t) {
      found[i] = InflatePiece(*inflaters[i], pieces[first + i], first + i + 1 == pieces.size());
    });
    for (size_t i = 0; i < batch; ++i) {
      if (!found[i].whole) return CheckFailed(shown_name, stored.name, damaged);
      crc = crc32_combine(crc, found[i].crc, static_cast<z_off_t>(found[i].size));
      size += found[i].size;
    }
  }
  if (size != wrote.size || crc != wrote.crc) return CheckFailed(shown_name, stored.name, damaged);
  return {};
}

// The entry as it is stored, header, data and descriptor, byte for byte.
ToolError CheckCarried(int new_fd, const ZipEntry& stored, const EntrySpan& span, int old_fd,
                       const ZipDirectory& old, const ZipEntry& was,
                       const std::string& shown_name) {
  if (stored.record != MovedRecord(was.record, stored.local_offset)) {
    return CheckFailed(shown_name, stored.name, "its record is not the old archive's");
  }
  EntrySpan old_span;
  if (ToolError error = ReadEntrySpan(old_fd, old, was, shown_name, ZipRole::kOld, old_span)) {
    return error;
  }
  const std::string not_old = "its stored bytes are not the old archive's";
  const uint64_t length = span.end - stored.local_offset;
  if (length != old_span.end - was.local_offset) {
    return CheckFailed(shown_name, stored.name, not_old);
  }
  std::unique_ptr<char[]> buffer(new char[kBuffer]), before(new char[kBuffer]);
  uint64_t done = 0;
  return ReadPieces(new_fd, stored.local_offset, length, buffer.get(), "the new " + shown_name,
                    [&](size_t piece) -> ToolError {
                      if (ToolError error = ReadInto(old_fd, was.local_offset + done, before.get(),
                                                     piece, shown_name)) {
                        return error;
                      }
                      if (std::memcmp(before.get(), buffer.get(), piece) != 0) {
                        return CheckFailed(shown_name, stored.name, not_old);
                      }
                      done += piece;
                      return {};
                    });
}

}  // namespace

namespace {

ToolError CheckOpened(int fd, const ArchiveWork& work, const ZipDirectory& old,
                      const std::vector<PlannedEntry>& plan, const std::vector<ZipEntry>& written) {
  const std::string& shown_name = work.archive;
  ZipDirectory now;
  if (ToolError error = ReadZipDirectory(fd, shown_name, ZipRole::kNew, now)) return error;
  if (now.entries.size() != plan.size() || now.comment != old.comment) {
    return ToolFailure("the new " + shown_name + " lost entries; left unchanged");
  }
  uint64_t next = 0;  // entries follow each other as they were written
  for (size_t i = 0; i < plan.size(); ++i) {
    const ZipEntry& stored = now.entries[i];
    EntrySpan span;
    if (ToolError error = ReadEntrySpan(fd, now, stored, shown_name, ZipRole::kNew, span)) {
      return error;
    }
    if (stored.local_offset != next) {
      return CheckFailed(shown_name, stored.name, "it is out of place");
    }
    next = span.end;
    const ToolError error =
        plan[i].file >= 0 ? CheckWritten(fd, stored, span, written[i], plan[i].pieces, shown_name)
                          : CheckCarried(fd, stored, span, work.old_archive, old,
                                         old.entries[plan[i].old_index], shown_name);
    if (error) return error;
  }
  if (next != now.offset) {
    return ToolFailure("the new " + shown_name + " holds bytes nobody wrote; left unchanged");
  }
  return {};
}

}  // namespace

ToolError CheckNewArchive(const ArchiveWork& work, const ZipDirectory& old,
                          const std::vector<PlannedEntry>& plan,
                          const std::vector<ZipEntry>& written) {
  const int fd = OpenInDirectory(work.work, work.copy_name, O_RDONLY);
  if (fd < 0) {
    return ToolFailure("the new " + work.archive + " cannot be read back: " + SystemError());
  }
  ToolError error = CheckOpened(fd, work, old, plan, written);
  close(fd);
  return error;
}
