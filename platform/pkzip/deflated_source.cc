/*
 * Feeds libzip a file as raw deflate data, produced only as libzip asks for it. DeflatedSource
 * opens the file and fixes its size and level; from then on libzip drives the source through
 * Answer, which hands each command the same heap state. Reading drains the deflated chunk at hand
 * and deflates another when it runs dry. The caller's ReadSums is working state as well as a
 * result: its size says how far the file has been read, so an open must reset it before the first
 * read.
 */
#include "platform/pkzip/deflated_source.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/common/tool.h"
#include "platform/pkzip/chunk_deflate.h"

namespace {

// One source's state: made by DeflatedSource, passed to libzip as a plain pointer, deleted on
// ZIP_SOURCE_FREE. It owns fd but only borrows sums.
struct Deflated {
  std::string path;
  int fd = -1;
  uint64_t size = 0;  // of the file, as it was opened
  int level = kStrongestDeflateLevel;
  uint16_t level_bits = 0;  // the header's note of how hard it was deflated
  ReadSums* sums = nullptr;
  ChunkDeflaterPtr deflater;
  std::unique_ptr<uint8_t[]> input{new uint8_t[kDeflateChunk]};
  // A view, not a copy, so another chunk may be deflated only once this is empty.
  std::span<const uint8_t> pending;  // deflated, not yet handed to libzip
  bool finished = false;             // the last chunk is deflated
  uint64_t deflated_size = 0;
  zip_error_t error;
};

// The -1 tells libzip only that a command failed; it fetches the stored reason with
// ZIP_SOURCE_ERROR.
zip_int64_t Failure(Deflated& deflated, int zip_error, int system_error) {
  zip_error_set(&deflated.error, zip_error, system_error);
  return -1;
}

zip_int64_t Open(Deflated& deflated) {
  // The deflater outlives a close, so a second open reuses it and resets only the file position
  // and the counts.
  if (!deflated.deflater) deflated.deflater = NewChunkDeflater(deflated.level);
  if (lseek(deflated.fd, 0, SEEK_SET) != 0) return Failure(deflated, ZIP_ER_SEEK, errno);
  *deflated.sums = ReadSums{};
  deflated.pending = {};
  deflated.finished = false;
  deflated.deflated_size = 0;
  return 0;
}

// Reads the next chunk of the file, as much of it as there is.  A file that
// changed size while it was read would not match the size the entry's
// header was planned for.
zip_int64_t DeflateNextChunk(Deflated& deflated) {
  // Cannot wrap below zero, since no read goes past the size noted at opening. With 10 bytes more
  // than one chunk, wanted is kDeflateChunk and then 10. An empty file wants 0, skips the loop and
  // is finished at once, yet still gets a last chunk to end its stream.
  const uint64_t left = deflated.size - deflated.sums->size;
  const size_t wanted = left < kDeflateChunk ? static_cast<size_t>(left) : kDeflateChunk;
  size_t got = 0;
  while (got < wanted) {
    const ssize_t count = read(deflated.fd, deflated.input.get() + got, wanted - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure(deflated, ZIP_ER_READ, errno);
    if (count == 0) return Failure(deflated, ZIP_ER_CHANGED, 0);
    got += static_cast<size_t>(count);
  }
  deflated.sums->crc = libdeflate_crc32(deflated.sums->crc, deflated.input.get(), got);
  deflated.sums->size += got;
  deflated.finished = deflated.sums->size == deflated.size;
  // The planned size is reached, so one more byte is asked for: getting it means that the file
  // grew.
  if (deflated.finished) {
    uint8_t more;
    ssize_t count;
    while ((count = read(deflated.fd, &more, 1)) < 0 && errno == EINTR) {
    }
    if (count < 0) return Failure(deflated, ZIP_ER_READ, errno);
    if (count > 0) return Failure(deflated, ZIP_ER_CHANGED, 0);
  }
  // finished must be settled before this call, because it tells the deflater whether to end the
  // stream here.
  deflated.pending =
      DeflateChunk(*deflated.deflater, {deflated.input.get(), got}, deflated.finished);
  return 0;
}

zip_int64_t Read(Deflated& deflated, void* data, zip_uint64_t length) {
  auto* out = static_cast<uint8_t*>(data);
  zip_uint64_t produced = 0;
  // One call may span chunks: asked for 100 bytes with 30 pending, it copies 30, deflates the next
  // chunk and goes on with 70. Fewer bytes than asked, or 0, come back only at the end of the
  // stream.
  while (produced < length) {
    if (deflated.pending.empty()) {
      if (deflated.finished) break;
      if (DeflateNextChunk(deflated) < 0) return -1;
    }
    const size_t count =
        static_cast<size_t>(std::min<zip_uint64_t>(length - produced, deflated.pending.size()));
    std::memcpy(out + produced, deflated.pending.data(), count);
    deflated.pending = deflated.pending.subspan(count);
    produced += count;
  }
  deflated.deflated_size += produced;
  return static_cast<zip_int64_t>(produced);
}

// libzip asks before it reads and again after: the CRC and compressed size
// are known only once the file has been deflated to its end.
zip_int64_t Stat(const Deflated& deflated, void* data) {
  auto* info = static_cast<zip_stat_t*>(data);
  zip_stat_init(info);
  info->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
  info->size = deflated.size;
  info->comp_method = ZIP_CM_DEFLATE;
  // Both tests are needed: finished turns true when the last input is read, while deflated_size
  // counts only bytes already handed out and is short until pending is drained.
  if (deflated.finished && deflated.pending.empty()) {
    info->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    info->comp_size = deflated.deflated_size;
    info->crc = deflated.sums->crc;
  }
  return sizeof(zip_stat_t);
}

zip_int64_t Answer(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& deflated = *static_cast<Deflated*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return Open(deflated);
    case ZIP_SOURCE_READ:
      return Read(deflated, data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(deflated, data);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = static_cast<zip_file_attributes_t*>(data);
      attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->general_purpose_bit_flags = deflated.level_bits;
      // The mask limits the answer to bits 1 and 2, the ones level_bits can set.
      attributes->general_purpose_bit_mask = 0x0006;
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&deflated.error, data, length);
    case ZIP_SOURCE_FREE:
      close(deflated.fd);
      zip_error_fini(&deflated.error);
      delete &deflated;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
      return Failure(deflated, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level, ReadSums& sums) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read " + path + ": " + SystemError());
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot read " + path + ": " + SystemError());
  auto* deflated = new Deflated;
  deflated->path = path;
  deflated->fd = fd;
  deflated->size = static_cast<uint64_t>(info.st_size);
  deflated->level = level;
  // Level 12 gives 0x0002, level 6 gives 0 and level 1 gives 0x0004.
  deflated->level_bits = static_cast<uint16_t>(level >= 8 ? 0x0002 : level <= 2 ? 0x0004 : 0);
  deflated->sums = &sums;
  zip_error_init(&deflated->error);
  zip_source_t* source = zip_source_function(zip, Answer, deflated);
  if (source == nullptr) Fail("cannot add " + path + ": " + zip_strerror(zip));
  return source;
}
