#include "platform/pkzip/level_choice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/pkzip/chunk_deflate.h"
#include "platform/pkzip/level_choice_shapes.h"

namespace {

int LevelOf(const std::string& chunk, size_t parallel) {
  static const std::unique_ptr<ProbeSpace> space(new ProbeSpace);
  return ChosenLevel({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}, parallel,
                     *space);
}

// More CPUs never buy a weaker level, and between them one, two and six
// CPUs reach every level the choice has.
TEST(LevelChoiceTest, MoreCpusNeverWeakenTheLevelAndEveryLevelIsReached) {
  std::set<int> reached;
  for (const TestShape& shape : TestShapes(kDeflateChunk)) {
    int before = 0;
    for (const size_t parallel : {1, 2, 3, 4, 6, 15}) {
      const int level = LevelOf(shape.bytes, parallel);
      EXPECT_GE(level, before) << shape.what << " on " << parallel;
      EXPECT_GE(level, 7) << shape.what;
      EXPECT_LE(level, kStrongestDeflateLevel) << shape.what;
      before = level;
      if (parallel == 1 || parallel == 2 || parallel == 6) reached.insert(level);
    }
  }
  EXPECT_EQ(reached, (std::set<int>{7, 8, 9, 10, 11, 12}));
}

// The probe sees the whole chunk: records whose first 64 KiB are random
// bytes are judged by the records after them, as the records alone are.
TEST(LevelChoiceTest, AChunkIsJudgedByAllOfItNotItsStart) {
  const std::string records = TestShapes(kDeflateChunk).at(2).bytes;
  std::string mixed = records;
  uint32_t state = 7;
  for (size_t i = 0; i < (size_t{64} << 10); ++i) {
    state = state * 1103515245u + 12345u;
    mixed[i] = static_cast<char>(state >> 24);
  }
  for (const size_t parallel : {1, 2, 6}) {
    EXPECT_EQ(LevelOf(mixed, parallel), LevelOf(records, parallel)) << parallel;
  }
}

// A small file is cut so that each CPU gets a chunk, but never so small
// that the chunks' empty windows cost much; a large one into the most a
// chunk holds.
TEST(LevelChoiceTest, ChunksShareAFileAmongTheCpus) {
  const struct {
    uint64_t file;
    size_t parallel;
    size_t chunk;
  } cases[] = {
      {1000000, 1, 1000000},
      {1000000, 2, 500000},
      {1000000, 15, size_t{256} << 10},
      {100, 4, size_t{256} << 10},
      {uint64_t{100} << 20, 6, kDeflateChunk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkBytesFor(c.file, c.parallel), c.chunk) << c.file << " on " << c.parallel;
  }
}

}  // namespace
