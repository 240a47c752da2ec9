// Data of shapes that the level choice tells apart, for its tests: what
// costs zip -9 little or much, with and without long runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TestShape {
  const char* what;
  std::string bytes;
};

inline std::vector<TestShape> TestShapes(size_t size) {
  uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const char* const words[] = {"caller", "logged", "on",    "off",  "node", "download",
                               "upload", "file",   "sysop", "page", "door", "minutes"};
  std::vector<TestShape> shapes;
  std::string text;
  while (text.size() < size) {
    text += std::to_string(next() % 24) + ":" + std::to_string(next() % 60) + " node " +
            std::to_string(next() % 8) + " ";
    for (uint64_t i = 0, n = 3 + next() % 6; i < n; ++i) (text += words[next() % 12]) += ' ';
    text += "\r\n";
  }
  shapes.push_back({"an event log", text.substr(0, size)});
  // Small structures of counters and flags, on which zip -9 follows long
  // chains that find short matches.
  std::string structures;
  while (structures.size() < size) {
    const uint32_t item[] = {static_cast<uint32_t>(next() % 16),
                             static_cast<uint32_t>(next() % 100000),
                             next() % 4 == 0 ? static_cast<uint32_t>(next() % 256) : 0u};
    structures.append(reinterpret_cast<const char*>(item), sizeof item);
  }
  shapes.push_back({"binary structures", structures.substr(0, size)});
  // Records of a name, counters and zero padding.
  std::string padded;
  while (padded.size() < size) {
    std::string record(400, '\0');
    record.replace(0, 10, "USER " + std::to_string(10000 + next() % 90000));
    const uint32_t counters[] = {static_cast<uint32_t>(next() % 5000),
                                 static_cast<uint32_t>(next() % 70)};
    record.replace(30, sizeof counters, reinterpret_cast<const char*>(counters), sizeof counters);
    padded += record;
  }
  shapes.push_back({"zero-padded records", padded.substr(0, size)});
  // Records whose padding is spaces and sparse counters, where zip -9's
  // chains run long.
  std::string records;
  while (records.size() < size) {
    std::string record(400, ' ');
    record.replace(0, 12, "NAME " + std::to_string(next() % 1000));
    for (size_t at = 96; at < 400; at += 4) {
      const uint32_t counter = next() % 4 == 0 ? static_cast<uint32_t>(next() % 70) : 0u;
      record.replace(at, 4, reinterpret_cast<const char*>(&counter), 4);
    }
    records += record;
  }
  shapes.push_back({"space-padded records with counters", records.substr(0, size)});
  return shapes;
}
