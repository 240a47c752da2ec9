#include "platform/pkzip/chunk_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include "platform/common/tool.h"

namespace {

// An empty stored block after its header's three bits and the padding to
// the byte: its length and the length's complement.
constexpr uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xff, 0xff};
constexpr size_t kScanOutput = size_t{1} << 15;
// libdeflate's strongest levels search hardest where a chunk repeats itself
// most, and there gain least: a chunk that level 9 already deflates to an
// eighth keeps that (still well under zip -9's size) at a twentieth of the
// time.
constexpr int kTrialLevel = 9;
constexpr size_t kRepetitiveFraction = 8;

}  // namespace

struct ChunkDeflater {
  libdeflate_compressor* compressor = nullptr;
  libdeflate_compressor* trial = nullptr;  // at kTrialLevel, for the strongest level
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
  libdeflate_free_compressor(deflater->trial);
  if (deflater->scanning) inflateEnd(&deflater->scan);
  delete deflater;
}

ChunkDeflaterPtr NewChunkDeflater(int level) {
  ChunkDeflaterPtr deflater(new ChunkDeflater);
  deflater->compressor = libdeflate_alloc_compressor(level);
  if (level == kStrongestDeflateLevel) deflater->trial = libdeflate_alloc_compressor(kTrialLevel);
  if (deflater->compressor == nullptr || (level == kStrongestDeflateLevel && !deflater->trial)) {
    Fail("no memory to deflate at level " + std::to_string(level));
  }
  deflater->capacity = libdeflate_deflate_compress_bound(deflater->compressor, kDeflateChunk) + 1 +
                       sizeof kEmptyStoredLengths;
  deflater->output.reset(new uint8_t[deflater->capacity]);
  if (inflateInit2(&deflater->scan, -MAX_WBITS) != Z_OK) Fail("no memory to deflate");
  deflater->scanning = true;
  return deflater;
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

}  // namespace

std::span<const uint8_t> DeflateChunk(ChunkDeflater& deflater, std::span<const uint8_t> chunk,
                                      bool last) {
  if (chunk.size() > kDeflateChunk) Fail("a chunk to deflate is too large");
  uint8_t* out = deflater.output.get();
  size_t size = 0;
  if (deflater.trial != nullptr) {
    size = libdeflate_deflate_compress(deflater.trial, chunk.data(), chunk.size(), out,
                                       deflater.capacity);
  }
  if (size == 0 || size * kRepetitiveFraction > chunk.size()) {
    size = libdeflate_deflate_compress(deflater.compressor, chunk.data(), chunk.size(), out,
                                       deflater.capacity);
  }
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
