#include "platform/pkzip/level_choice.h"

#include <algorithm>
#include <cstring>

namespace {

// The sample: slices spread evenly over the chunk, so that a chunk whose
// start is unlike the rest is judged by all of it.  In each, the first
// kWarmBytes fill the window as zip -9's would be filled, and the rest is
// searched as zip -9 searches it.
constexpr size_t kSlices = 4;
constexpr size_t kWarmBytes = size_t{32} << 10;
constexpr size_t kSearchedBytes = size_t{16} << 10;
constexpr size_t kSliceBytes = kWarmBytes + kSearchedBytes;
static_assert(sizeof ProbeSpace::prev / sizeof(int32_t) >= kSliceBytes);
// zip -9: a 32 KiB window, 15-bit hashes of 3 bytes, chains followed 4096
// deep (a quarter of that past a match of 32), a search ended by a match of
// 258 bytes, and lazy matching.
constexpr uint32_t kHashBits = 15;
constexpr uint32_t kHashShift = 5;
constexpr size_t kMaxDistance = (size_t{32} << 10) - 262;
constexpr int kMaxChain = 4096;
constexpr int kGoodMatch = 32;
constexpr int kNiceMatch = 258;
constexpr int kMinMatch = 3;
// zip -9's CPU time a byte, in tenths of a nanosecond on the machine the
// costs below were measured on: a base, and a step along a chain.  Low
// rather than high across the shapes, so that the budget errs small.
constexpr size_t kZipBaseTenths = 40;
constexpr size_t kZipStepTenths = 15;
// Below this share of words that repeat the word before, the chunk has no
// long runs of padding.
constexpr size_t kRunsPerMille = 200;
// A chunk's probe and deflate may take this share of its budget; the rest
// is the read, the CRC, the check's inflate and the syncs.  Each CPU past
// the first counts for less than a whole one: the machine is shared, and
// the chunks' threads wait for CPUs that other work holds.
constexpr size_t kDeflateSharePerMille = 750;
constexpr size_t kFurtherCpuPerMille = 450;

// What a level costs and how large it comes out, apart for data with long
// runs, where the near-optimal levels' parsing costs most: over the shapes
// measured (prose, logs, source, documents, executables, numbers, binary
// structures, small alphabets, user records, padding, sparse files) with a
// margin of 15%, the most it cost in thousandths of zip -9's CPU time on
// the same bytes, and in tenths of a nanosecond a byte; and whether it
// ever came out larger than zip -9.
struct Cost {
  size_t ratio;
  size_t tenths;
  bool larger;
};
struct LevelCost {
  int level;
  Cost plain;
  Cost runs;
};
// Levels 10-12 parse near-optimally and came out under zip -9 on every
// shape without long runs; with them, only level 12 did.  Levels 7-9 came
// out larger on prose, source and padded records; the weakest fits any
// budget, which is never under one CPU's.
constexpr LevelCost kLevels[] = {
    {12, {4300, 2500, false}, {11000, 3500, false}}, {11, {3500, 2150, false}, {4600, 1600, true}},
    {10, {2600, 1750, false}, {2400, 1000, true}},   {9, {1200, 3500, true}, {700, 400, true}},
    {8, {1050, 3200, true}, {500, 260, true}},       {7, {550, 2300, true}, {300, 120, true}},
};

// What the sample says of the chunk.
struct Sample {
  size_t searched = 0;  // bytes
  size_t steps = 0;     // along zip -9's chains
  size_t words = 0;
  size_t repeats = 0;  // words equal to the word before
};

uint32_t Hash(const uint8_t* at) {
  return ((uint32_t{at[0]} << (2 * kHashShift)) ^ (uint32_t{at[1]} << kHashShift) ^ at[2]) &
         ((1u << kHashBits) - 1);
}

// The steps zip -9 takes along its chains over slice past warm, after the
// window has filled with what comes before.
void Search(std::span<const uint8_t> slice, size_t warm, ProbeSpace& space, Sample& sample) {
  const uint8_t* data = slice.data();
  const size_t size = slice.size();
  int32_t* head = space.head;
  int32_t* prev = space.prev;
  std::fill(head, head + (size_t{1} << kHashBits), -1);
  const auto insert = [&](size_t at) {
    const uint32_t hash = Hash(data + at);
    const int32_t was = head[hash];
    prev[at] = was;
    head[hash] = static_cast<int32_t>(at);
    return was;
  };
  for (size_t at = 0; at < warm && at + kMinMatch <= size; ++at) insert(at);
  int length = kMinMatch - 1;
  for (size_t at = warm; at + kMinMatch <= size;) {
    const int32_t candidate_head = insert(at);
    const int before = length;
    length = kMinMatch - 1;
    if (candidate_head >= 0 && before < kNiceMatch) {
      int chain = before >= kGoodMatch ? kMaxChain / 4 : kMaxChain;
      int best = before;
      const size_t limit = std::min<size_t>(kNiceMatch, size - at);
      for (int32_t candidate = candidate_head;
           candidate >= 0 && at - static_cast<size_t>(candidate) <= kMaxDistance && chain-- > 0;
           candidate = prev[candidate]) {
        ++sample.steps;
        const uint8_t* from = data + candidate;
        if (best >= kMinMatch &&
            (static_cast<size_t>(best) >= limit || from[best] != data[at + best]))
          continue;
        size_t same = 0;
        while (same < limit && from[same] == data[at + same]) ++same;
        if (static_cast<int>(same) > best) {
          best = static_cast<int>(same);
          if (best >= kNiceMatch) break;
        }
      }
      if (best > before) length = best;
    }
    if (before >= kMinMatch && length <= before) {
      // The match found a byte earlier is taken; the strings inside it are
      // put in the window without a search.
      const size_t end = std::min(at - 1 + static_cast<size_t>(before), size - kMinMatch + 1);
      for (++at; at < end; ++at) insert(at);
      length = kMinMatch - 1;
    } else {
      ++at;
    }
  }
  sample.searched += size > warm ? size - warm : 0;
  for (size_t at = 4; at + 4 <= size; at += 4) {
    ++sample.words;
    sample.repeats += std::memcmp(data + at - 4, data + at, 4) == 0;
  }
}

Sample SampleOf(std::span<const uint8_t> chunk, ProbeSpace& space) {
  Sample sample;
  if (chunk.size() <= kSliceBytes) {
    Search(chunk, std::min(kWarmBytes, chunk.size() / 2), space, sample);
    return sample;
  }
  const size_t slices = std::min(kSlices, chunk.size() / kSliceBytes);
  for (size_t i = 0; i < slices; ++i) {
    const size_t start = slices == 1 ? 0 : (chunk.size() - kSliceBytes) / (slices - 1) * i;
    Search(chunk.subspan(start, kSliceBytes), kWarmBytes, space, sample);
  }
  return sample;
}

}  // namespace

int ChosenLevel(std::span<const uint8_t> chunk, size_t parallel, ProbeSpace& space) {
  const Sample sample = SampleOf(chunk, space);
  const bool runs = sample.words > 0 && sample.repeats * 1000 / sample.words >= kRunsPerMille;
  const size_t zip_tenths =
      kZipBaseTenths + (sample.searched == 0 ? 0 : sample.steps * kZipStepTenths / sample.searched);
  const size_t cpus_per_mille = 1000 + (std::max<size_t>(parallel, 1) - 1) * kFurtherCpuPerMille;
  const size_t budget = cpus_per_mille * kDeflateSharePerMille / 1000;
  // The strongest level within the budget that is never larger than zip -9
  // there; when none is, the strongest within the budget, for the time.
  int fallback = 0;
  for (const LevelCost& level : kLevels) {
    const Cost& cost = runs ? level.runs : level.plain;
    if (std::min(cost.ratio, cost.tenths * 1000 / zip_tenths) > budget) continue;
    if (!cost.larger) return level.level;
    if (fallback == 0) fallback = level.level;
  }
  return fallback != 0 ? fallback : kLevels[std::size(kLevels) - 1].level;
}
