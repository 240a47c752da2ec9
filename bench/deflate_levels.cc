// Deflates a file as pkzip -ex did before (zlib's level 9 with a chain of
// 3072, streamed) or as it does now (libdeflate's level 12 in joined
// chunks), without the archive around it, and prints the deflated size.
// Usage: deflate_levels zlib9|strongest FILE
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/pkzip/chunk_deflate.h"

namespace {

size_t ZlibNine(FILE* file) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
  deflateTune(&stream, 32, 258, 258, 3072);
  std::unique_ptr<Bytef[]> input(new Bytef[1 << 16]);
  std::unique_ptr<Bytef[]> output(new Bytef[1 << 16]);
  size_t total = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    stream.avail_in = static_cast<uInt>(std::fread(input.get(), 1, 1 << 16, file));
    stream.next_in = input.get();
    flush = stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = output.get();
      stream.avail_out = 1 << 16;
      deflate(&stream, flush);
      total += (1 << 16) - stream.avail_out;
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return total;
}

size_t Strongest(FILE* file) {
  ChunkDeflaterPtr deflater = NewChunkDeflater(kStrongestDeflateLevel);
  std::unique_ptr<uint8_t[]> input(new uint8_t[kDeflateChunk]);
  size_t total = 0;
  size_t got = std::fread(input.get(), 1, kDeflateChunk, file);
  for (;;) {
    // The next chunk is read ahead, to know whether this one is the last.
    std::unique_ptr<uint8_t[]> next(new uint8_t[kDeflateChunk]);
    const size_t next_got =
        got == kDeflateChunk ? std::fread(next.get(), 1, kDeflateChunk, file) : 0;
    total += DeflateChunk(*deflater, {input.get(), got}, next_got == 0).size();
    if (next_got == 0) return total;
    input = std::move(next);
    got = next_got;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* file = std::fopen(argv[2], "rb");
  if (file == nullptr) return 1;
  const bool zlib = std::strcmp(argv[1], "zlib9") == 0;
  std::printf("%zu\n", zlib ? ZlibNine(file) : Strongest(file));
  return 0;
}
