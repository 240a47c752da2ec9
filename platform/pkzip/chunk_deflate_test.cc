#include "platform/pkzip/chunk_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// The input cut at the given sizes (the rest in chunks of the most a chunk
// holds), deflated chunk by chunk and joined.
std::string Joined(const std::string& input, int level, size_t chunk_size) {
  ChunkDeflaterPtr deflater = NewChunkDeflater(level);
  std::string stream;
  size_t at = 0;
  do {
    const size_t size = std::min(chunk_size, input.size() - at);
    const bool last = at + size == input.size();
    const DeflatedChunk deflated =
        DeflateChunk(*deflater, {reinterpret_cast<const uint8_t*>(input.data()) + at, size}, last);
    EXPECT_EQ(deflated.fault, "");
    const std::span<const uint8_t> piece = deflated.bytes;
    stream.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    at += size;
  } while (at < input.size());
  return stream;
}

// zlib's inflate of the whole raw stream, which must end exactly where the
// stream does; "<damaged>" when it does not.
std::string Inflated(const std::string& stream) {
  z_stream inflater{};
  EXPECT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
  inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  inflater.avail_in = static_cast<uInt>(stream.size());
  std::string output;
  int result = Z_OK;
  std::vector<char> buffer(1 << 16);
  while (result == Z_OK) {
    inflater.next_out = reinterpret_cast<Bytef*>(buffer.data());
    inflater.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&inflater, Z_NO_FLUSH);
    output.append(buffer.data(), buffer.size() - inflater.avail_out);
  }
  const bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
  inflateEnd(&inflater);
  return whole ? output : "<damaged>";
}

// Random bytes from the first letters of the alphabet: with only a few,
// compressible, but not to the eighth that level 9 is kept for.
std::string Random(size_t size, uint32_t letters = 256) {
  std::string bytes(size, '\0');
  uint32_t state = 99;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(letters == 256 ? state >> 24 : 'A' + (state >> 16) % letters);
  }
  return bytes;
}

// Padded records with counters between them, as a board's user file is.
std::string Records(size_t size) {
  std::string bytes;
  for (uint32_t n = 0; bytes.size() < size; ++n) {
    std::string record = "USER " + std::to_string(n * 7919 % 10007) + std::string(40, ' ');
    record.append(reinterpret_cast<const char*>(&n), sizeof n);
    bytes += record;
  }
  bytes.resize(size);
  return bytes;
}

struct Case {
  const char* what;
  std::string input;
  size_t chunk_size;
};

TEST(ChunkDeflateTest, JoinedChunksInflateToTheInput) {
  const Case cases[] = {
      {"empty", "", kDeflateChunk},
      {"one byte", "x", kDeflateChunk},
      {"exactly a chunk", Records(kDeflateChunk), kDeflateChunk},
      {"a chunk and a byte", Records(kDeflateChunk + 1), kDeflateChunk},
      {"several chunks", Records(3 * kDeflateChunk + 12345), kDeflateChunk},
      {"highly compressible", std::string(2 * kDeflateChunk + 7, ' '), kDeflateChunk},
      {"random, stored", Random(kDeflateChunk + 100000), kDeflateChunk},
      {"random letters", Random(2 * kDeflateChunk + 5, 16), kDeflateChunk},
      // Small chunks end at every bit of a byte, and a chunk of random bytes
      // on the byte itself.
      {"many small chunks", Records(60000), 97},
      {"small random chunks", Random(20000), 333},
  };
  for (const Case& c : cases) {
    for (const int level : {6, kStrongestDeflateLevel}) {
      EXPECT_EQ(Inflated(Joined(c.input, level, c.chunk_size)), c.input)
          << c.what << " at level " << level;
    }
  }
}

}  // namespace
