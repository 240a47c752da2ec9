#include "platform/pkzip/chunk_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "platform/pkzip/level_choice.h"

namespace {

// An empty stored block after its header's three bits and the padding to
// the byte: its length and the length's complement.
constexpr uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xff, 0xff};
constexpr size_t kScanOutput = size_t{1} << 15;
// Levels from here up parse near-optimally, and their compressors are the
// large ones.
constexpr int kNearOptimalLevel = 10;
// Measured with libdeflate 1.14 after a 1 MiB chunk: level 12's compressor
// keeps about 7.4 MiB resident, the others under 0.5 MiB each.
constexpr size_t kNearOptimalResident = size_t{7800} << 10;
constexpr size_t kOtherResident = size_t{512} << 10;

}  // namespace

struct ChunkDeflater {
  int level = 0;
  // The fastest level's, which sizes the output, and the one of the level
  // the last chunk needed: one at a time, so that a deflater that may need
  // any level holds no more than the strongest.
  libdeflate_compressor* sizing = nullptr;
  libdeflate_compressor* compressor = nullptr;
  int compressor_level = 0;
  std::unique_ptr<uint8_t[]> output;
  size_t capacity = 0;
  // A raw inflater that finds where the chunk's last block starts and ends;
  // what it inflates is thrown away.
  z_stream scan{};
  bool scanning = false;
  std::unique_ptr<uint8_t[]> scan_output;
  std::unique_ptr<ProbeSpace> probe;
};

void ChunkDeflaterFree::operator()(ChunkDeflater* deflater) const {
  libdeflate_free_compressor(deflater->sizing);
  libdeflate_free_compressor(deflater->compressor);
  if (deflater->scanning) inflateEnd(&deflater->scan);
  delete deflater;
}

ChunkDeflaterPtr NewChunkDeflater(int level, size_t chunk_bytes) {
  if (chunk_bytes > kDeflateChunk) chunk_bytes = kDeflateChunk;
  ChunkDeflaterPtr deflater(new (std::nothrow) ChunkDeflater);
  if (!deflater) return deflater;
  deflater->level = level;
  // Sized to the chunk: a small file's add touches no more than it needs.
  // Every level's bound is the same, that of the stored blocks.
  libdeflate_compressor* sizing = libdeflate_alloc_compressor(1);
  if (sizing == nullptr) return nullptr;
  deflater->capacity =
      libdeflate_deflate_compress_bound(sizing, chunk_bytes) + 1 + sizeof kEmptyStoredLengths;
  deflater->sizing = sizing;
  deflater->output.reset(new (std::nothrow) uint8_t[deflater->capacity]);
  deflater->scan_output.reset(new (std::nothrow) uint8_t[kScanOutput]);
  if (level == kStrongestDeflateLevel) deflater->probe.reset(new (std::nothrow) ProbeSpace);
  if (!deflater->output || !deflater->scan_output ||
      (level == kStrongestDeflateLevel && !deflater->probe)) {
    return nullptr;
  }
  if (inflateInit2(&deflater->scan, -MAX_WBITS) != Z_OK) return nullptr;
  deflater->scanning = true;
  return deflater;
}

size_t DeflaterBytes(int level) {
  const size_t compressors =
      level >= kNearOptimalLevel ? kNearOptimalResident + kOtherResident : 2 * kOtherResident;
  return compressors + kDeflateChunk + kDeflateChunk / 8 + kScanOutput + sizeof(ProbeSpace) +
         (size_t{64} << 10);
}

namespace {

struct LastBlock {
  size_t header_bit = 0;  // where its header starts, the final-block mark first
  size_t end_bit = 0;     // just after its end-of-block code
  bool found = false;
};

// zlib stops at every block boundary when asked to (Z_BLOCK) and says how
// many bits of the last byte it took are still unread; at the boundary
// after the final block it also says that the block was the final one.
LastBlock FindLastBlock(ChunkDeflater& deflater, uint8_t* data, size_t size) {
  z_stream& scan = deflater.scan;
  LastBlock last;
  if (inflateReset(&scan) != Z_OK) return last;
  scan.next_in = data;
  scan.avail_in = static_cast<uInt>(size);
  for (;;) {
    scan.next_out = deflater.scan_output.get();
    scan.avail_out = kScanOutput;
    if (inflate(&scan, Z_BLOCK) != Z_OK) return last;
    if ((scan.data_type & 128) == 0) continue;
    const size_t bit = (size - scan.avail_in) * 8 - static_cast<size_t>(scan.data_type & 7);
    if ((scan.data_type & 64) != 0) {
      last.end_bit = bit;
      last.found = true;
      return last;
    }
    last.header_bit = bit;
  }
}

// The deflater's compressor at the level, made in place of the one it held
// when that was another level's.
libdeflate_compressor* CompressorAt(ChunkDeflater& deflater, int level) {
  if (deflater.compressor != nullptr && deflater.compressor_level == level) {
    return deflater.compressor;
  }
  libdeflate_free_compressor(deflater.compressor);
  deflater.compressor = libdeflate_alloc_compressor(level);
  deflater.compressor_level = level;
  return deflater.compressor;
}

}  // namespace

DeflatedChunk DeflateChunk(ChunkDeflater& deflater, std::span<const uint8_t> chunk, bool last,
                           size_t parallel) {
  DeflatedChunk result;
  if (libdeflate_deflate_compress_bound(deflater.sizing, chunk.size()) + 1 +
          sizeof kEmptyStoredLengths >
      deflater.capacity) {
    result.fault = "a chunk to deflate is too large";
    return result;
  }
  result.level = deflater.level == kStrongestDeflateLevel
                     ? ChosenLevel(chunk, parallel, *deflater.probe)
                     : deflater.level;
  libdeflate_compressor* compressor = CompressorAt(deflater, result.level);
  if (compressor == nullptr) {
    result.fault = "no memory to deflate at level " + std::to_string(result.level);
    return result;
  }
  uint8_t* out = deflater.output.get();
  const size_t size =
      libdeflate_deflate_compress(compressor, chunk.data(), chunk.size(), out, deflater.capacity);
  if (size == 0) {
    result.fault = "cannot deflate a chunk";
    return result;
  }
  if (last) {
    result.bytes = {out, size};
    return result;
  }
  const LastBlock block = FindLastBlock(deflater, out, size);
  if (!block.found) {
    result.fault = "the deflated chunk does not inflate";
    return result;
  }
  out[block.header_bit / 8] &= static_cast<uint8_t>(~(1u << (block.header_bit % 8)));
  // The stored block's header is three zero bits after the end-of-block
  // code, then zero bits to the byte.
  size_t end = block.end_bit / 8;
  if (block.end_bit % 8 != 0) out[end++] &= static_cast<uint8_t>((1u << (block.end_bit % 8)) - 1);
  if (block.end_bit % 8 == 0 || block.end_bit % 8 > 5) out[end++] = 0;
  for (const uint8_t byte : kEmptyStoredLengths) out[end++] = byte;
  result.bytes = {out, end};
  return result;
}

namespace {

// The smallest chunk a small file is cut into: each starts with an empty
// window, which cost about 1.3% of the size at this size against 1 MiB
// chunks on text and records (0.5% at 512 KiB, 2.5% at 170 KB).
constexpr size_t kLeastChunk = size_t{256} << 10;

}  // namespace

size_t ChunkBytesFor(uint64_t file_bytes, size_t parallel) {
  parallel = std::max<size_t>(parallel, 1);
  const uint64_t share = (file_bytes + parallel - 1) / parallel;
  return static_cast<size_t>(std::clamp<uint64_t>(share, kLeastChunk, kDeflateChunk));
}
