// Deflate by libdeflate, which compresses only whole buffers, in chunks of
// bounded size joined into one raw deflate stream: every chunk but the last
// loses the mark on its final block and ends with an empty stored block, as
// a sync flush ends, so that the next chunk's blocks start on a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The most a chunk may hold: its input and its output, with libdeflate's
// strongest compressor, stay well under the tool's memory bound.
constexpr size_t kDeflateChunk = size_t{1} << 20;
constexpr int kStrongestDeflateLevel = 12;

// The chunk size for a file of file_bytes deflated by parallel workers: a
// chunk a worker where the file is small, never under a size at which the
// chunks' separate windows cost much, never over kDeflateChunk.
size_t ChunkBytesFor(uint64_t file_bytes, size_t parallel);

struct ChunkDeflater;
struct ChunkDeflaterFree {
  void operator()(ChunkDeflater* deflater) const;
};
using ChunkDeflaterPtr = std::unique_ptr<ChunkDeflater, ChunkDeflaterFree>;

// A deflater for chunks of at most chunk_bytes, at level, 1 to 12.
// Compressors come when a chunk first needs them; nullptr when there is no
// memory for the buffers.
ChunkDeflaterPtr NewChunkDeflater(int level, size_t chunk_bytes = kDeflateChunk);

// The most one deflater at the level holds resident, its output included.
size_t DeflaterBytes(int level);

// A deflated chunk, valid until the deflater's next call, or why there is
// none.
struct DeflatedChunk {
  std::span<const uint8_t> bytes;
  std::string fault;
  int level = 0;
};

// Deflates the chunk (at most chunk_bytes) into the deflater's own buffer:
// the next piece of the stream, its end when last is set.  At the strongest
// level the chunk gets the level that ChosenLevel gives it with parallel
// chunks deflated at once.  Safe on a worker thread: what goes wrong comes
// back in the result.
DeflatedChunk DeflateChunk(ChunkDeflater& deflater, std::span<const uint8_t> chunk, bool last,
                           size_t parallel = 1);
