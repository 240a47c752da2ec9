#include "platform/pkzip/chunk_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include "platform/common/tool.h"

namespace {

// An empty stored block after its header's three bits and the padding to
// the byte: its length and the length's complement.
constexpr uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xff, 0xff};
constexpr size_t kScanOutput = size_t{1} << 15;
// A probe deflates the chunk's start at the fastest and at the middle
// level, and the strongest level runs only where that says it pays.
// libdeflate's strongest levels search hardest where a chunk repeats itself
// most, and there gain least: a start that the middle level deflates to an
// eighth gets a trial, kept when it too comes to an eighth.  On a chunk
// larger than the probe the trial is the middle level (within a percent of
// level 9 there, well under zip -9's size, at a sixth of level 9's time); on
// a smaller one level 9, which costs little there and gains more.  A start
// where the middle level gains under 4.5% over the fastest is mostly random
// bytes, where level 12 costs ten times level 9 for 2-3%: it gets level 9.
// Chunks smaller than kProbeLeast are too few bytes to judge, and cheap at 12.
constexpr size_t kRepetitiveFraction = 8;
constexpr size_t kProbeBytes = size_t{1} << 16;
constexpr size_t kProbeLeast = size_t{1} << 12;
constexpr int kProbeFast = 1;
constexpr int kProbeMiddle = 6;
constexpr int kNineLevel = 9;
constexpr size_t kRandomPerMille = 955;
// Measured with libdeflate 1.14 after a 1 MiB chunk: level 12's compressor
// keeps about 7.4 MiB resident, the others under 0.5 MiB each.
constexpr size_t kStrongestResident = size_t{7800} << 10;
constexpr size_t kOtherResident = size_t{512} << 10;

}  // namespace

struct ChunkDeflater {
  libdeflate_compressor* compressor = nullptr;
  // For the strongest level, and chunks large enough to probe.
  libdeflate_compressor* fast = nullptr;    // at kProbeFast
  libdeflate_compressor* middle = nullptr;  // at kProbeMiddle
  libdeflate_compressor* nine = nullptr;    // at kNineLevel
  std::unique_ptr<uint8_t[]> output;
  size_t capacity = 0;
  // A raw inflater that finds where the chunk's last block starts and ends;
  // what it inflates is thrown away.
  z_stream scan{};
  bool scanning = false;
  std::unique_ptr<uint8_t[]> scan_output{new uint8_t[kScanOutput]};
};

void ChunkDeflaterFree::operator()(ChunkDeflater* deflater) const {
  libdeflate_free_compressor(deflater->compressor);
  libdeflate_free_compressor(deflater->nine);
  libdeflate_free_compressor(deflater->fast);
  libdeflate_free_compressor(deflater->middle);
  if (deflater->scanning) inflateEnd(&deflater->scan);
  delete deflater;
}

namespace {

libdeflate_compressor* NewCompressor(int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) Fail("no memory to deflate at level " + std::to_string(level));
  return compressor;
}

}  // namespace

ChunkDeflaterPtr NewChunkDeflater(int level, size_t chunk_bytes) {
  if (chunk_bytes > kDeflateChunk) chunk_bytes = kDeflateChunk;
  ChunkDeflaterPtr deflater(new ChunkDeflater);
  deflater->compressor = NewCompressor(level);
  if (level == kStrongestDeflateLevel && chunk_bytes >= kProbeLeast) {
    deflater->fast = NewCompressor(kProbeFast);
    deflater->middle = NewCompressor(kProbeMiddle);
    deflater->nine = NewCompressor(kNineLevel);
  }
  // Sized to the chunk: a small file's add touches no more than it needs.
  deflater->capacity = libdeflate_deflate_compress_bound(deflater->compressor, chunk_bytes) + 1 +
                       sizeof kEmptyStoredLengths;
  deflater->output.reset(new uint8_t[deflater->capacity]);
  if (inflateInit2(&deflater->scan, -MAX_WBITS) != Z_OK) Fail("no memory to deflate");
  deflater->scanning = true;
  return deflater;
}

size_t DeflaterBytes(int level) {
  const size_t compressors =
      level == kStrongestDeflateLevel ? kStrongestResident + 3 * kOtherResident : kOtherResident;
  return compressors + kDeflateChunk + kDeflateChunk / 8 + kScanOutput + (size_t{64} << 10);
}

namespace {

struct LastBlock {
  size_t header_bit = 0;  // where its header starts, the final-block mark first
  size_t end_bit = 0;     // just after its end-of-block code
};

// zlib stops at every block boundary when asked to (Z_BLOCK) and says how
// many bits of the last byte it took are still unread; at the boundary
// after the final block it also says that the block was the final one.
LastBlock FindLastBlock(ChunkDeflater& deflater, uint8_t* data, size_t size) {
  z_stream& scan = deflater.scan;
  if (inflateReset(&scan) != Z_OK) Fail("cannot check the deflated data");
  scan.next_in = data;
  scan.avail_in = static_cast<uInt>(size);
  LastBlock last;
  for (;;) {
    scan.next_out = deflater.scan_output.get();
    scan.avail_out = kScanOutput;
    const int result = inflate(&scan, Z_BLOCK);
    if (result != Z_OK) Fail("the deflated chunk does not inflate");
    if ((scan.data_type & 128) == 0) continue;
    const size_t bit = (size - scan.avail_in) * 8 - static_cast<size_t>(scan.data_type & 7);
    if ((scan.data_type & 64) != 0) {
      last.end_bit = bit;
      return last;
    }
    last.header_bit = bit;
  }
}

size_t DeflateAt(libdeflate_compressor* compressor, std::span<const uint8_t> chunk,
                 ChunkDeflater& deflater) {
  return libdeflate_deflate_compress(compressor, chunk.data(), chunk.size(), deflater.output.get(),
                                     deflater.capacity);
}

// The chunk deflated into the deflater's output: its size there, 0 when it
// did not fit.
size_t Deflate(ChunkDeflater& deflater, std::span<const uint8_t> chunk) {
  if (deflater.fast == nullptr || chunk.size() < kProbeLeast) {
    return DeflateAt(deflater.compressor, chunk, deflater);
  }
  const std::span<const uint8_t> start = chunk.first(std::min(chunk.size(), kProbeBytes));
  const size_t fast = DeflateAt(deflater.fast, start, deflater);
  const size_t middle = DeflateAt(deflater.middle, start, deflater);
  if (middle != 0 && middle * kRepetitiveFraction <= start.size()) {
    const size_t size =
        DeflateAt(start.size() == chunk.size() ? deflater.nine : deflater.middle, chunk, deflater);
    if (size != 0 && size * kRepetitiveFraction <= chunk.size()) return size;
  } else if (middle * 1000 > fast * kRandomPerMille) {
    return DeflateAt(deflater.nine, chunk, deflater);
  }
  return DeflateAt(deflater.compressor, chunk, deflater);
}

}  // namespace

std::span<const uint8_t> DeflateChunk(ChunkDeflater& deflater, std::span<const uint8_t> chunk,
                                      bool last) {
  if (libdeflate_deflate_compress_bound(deflater.compressor, chunk.size()) + 1 +
          sizeof kEmptyStoredLengths >
      deflater.capacity) {
    Fail("a chunk to deflate is too large");
  }
  uint8_t* out = deflater.output.get();
  const size_t size = Deflate(deflater, chunk);
  if (size == 0) Fail("cannot deflate a chunk");
  if (last) return {out, size};
  const LastBlock block = FindLastBlock(deflater, out, size);
  out[block.header_bit / 8] &= static_cast<uint8_t>(~(1u << (block.header_bit % 8)));
  // The stored block's header is three zero bits after the end-of-block
  // code, then zero bits to the byte.
  size_t end = block.end_bit / 8;
  if (block.end_bit % 8 != 0) out[end++] &= static_cast<uint8_t>((1u << (block.end_bit % 8)) - 1);
  if (block.end_bit % 8 == 0 || block.end_bit % 8 > 5) out[end++] = 0;
  for (const uint8_t byte : kEmptyStoredLengths) out[end++] = byte;
  return {out, end};
}
