// How hard pkzip -ex deflates a chunk: as hard as it can while the deflate
// costs no more than zip -9 would spend on the chunk, times the CPUs the
// chunks are deflated on at once, and, where the budget allows, never at a
// level that comes out larger than zip -9 on data like the chunk's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where the probe keeps zip -9's hash chains for one slice of a sample.
struct ProbeSpace {
  int32_t head[size_t{1} << 15];
  int32_t prev[size_t{48} << 10];  // a slice's positions
};

// The level for the chunk, 7 to 12, when parallel chunks are deflated at
// once.  It depends on the chunk's bytes and parallel alone.
int ChosenLevel(std::span<const uint8_t> chunk, size_t parallel, ProbeSpace& space);
