// Deflate by libdeflate, which compresses only whole buffers, in chunks of
// bounded size joined into one raw deflate stream: every chunk but the last
// loses the mark on its final block and ends with an empty stored block, as
// a sync flush ends, so that the next chunk's blocks start on a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The most a chunk may hold: its input and its output, with libdeflate's
// strongest compressor, stay well under the tool's memory bound.
constexpr size_t kDeflateChunk = size_t{1} << 20;
constexpr int kStrongestDeflateLevel = 12;

struct ChunkDeflater;
struct ChunkDeflaterFree {
  void operator()(ChunkDeflater* deflater) const;
};
using ChunkDeflaterPtr = std::unique_ptr<ChunkDeflater, ChunkDeflaterFree>;

// A deflater at the level, 1 to 12, for chunks of at most chunk_bytes; the
// run fails when there is no memory.
ChunkDeflaterPtr NewChunkDeflater(int level, size_t chunk_bytes = kDeflateChunk);

// The most one deflater at the level holds resident, its output included.
size_t DeflaterBytes(int level);

// Deflates the chunk (at most chunk_bytes) into the deflater's own buffer,
// valid until the next call: the next piece of the stream, its end when last
// is set.  At the strongest level a cheap probe of the chunk's start chooses
// how hard to search; the choice depends on the chunk's bytes alone.
std::span<const uint8_t> DeflateChunk(ChunkDeflater& deflater, std::span<const uint8_t> chunk,
                                      bool last);
