// ZIP archives damaged, or made to mislead, in each way the reader must
// refuse, made from a good archive of two or more entries; and the words
// of the reason that names each.  pkzip refuses them as old archives, and
// vaultix-archive gives the same verdict when it tests them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HostileZip {
  const char* why;
  std::function<void(std::string&)> damage;
  std::string reason;
  bool in_directory = true;  // a reader of the directory alone sees it too
};

inline uint32_t ZipFieldAt(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

inline void SetZipField(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The damages of the good archive's end record and of its second entry.
inline std::vector<HostileZip> HostileZipsOf(const std::string& good) {
  const size_t end = good.rfind("PK\x05\x06");
  const size_t directory = ZipFieldAt(good, end + 16, 4);
  const size_t second = directory + 46 + ZipFieldAt(good, directory + 28, 2);
  const size_t second_local = ZipFieldAt(good, second + 42, 4);
  const std::string second_name = good.substr(second + 46, ZipFieldAt(good, second + 28, 2));
  const uint32_t count = ZipFieldAt(good, end + 10, 2);
  return {
      {"cut before its end record", [](std::string& b) { b.resize(b.size() - 30); },
       "not a ZIP archive"},
      {"a comment longer than the file", [=](std::string& b) { SetZipField(b, end + 20, 9, 2); },
       "no end record"},
      {"the directory past the end",
       [=](std::string& b) { SetZipField(b, end + 16, 0x7fffffff, 4); },
       "not where the end record says"},
      {"more entries than records",
       [=](std::string& b) {
         SetZipField(b, end + 8, count + 1, 2), SetZipField(b, end + 10, count + 1, 2);
       },
       "central record " + std::to_string(count + 1) + " is missing"},
      {"a name longer than the directory",
       [=](std::string& b) { SetZipField(b, second + 28, 0xffff, 2); }, "is cut short"},
      {"a local header past the data",
       [=](std::string& b) {
         SetZipField(b, second + 42, static_cast<uint32_t>(directory - 10), 4);
       },
       "lies outside the archive", false},
      {"a local header that is not one", [=](std::string& b) { b[second_local] = 'X'; },
       "is not its record's", false},
      {"a data size past the directory",
       [=](std::string& b) { SetZipField(b, second + 20, 0x100000, 4); }, "is not its record's",
       false},
      {"a descriptor that is not there",
       [=](std::string& b) { b[second + 8] |= 8, b[second_local + 6] |= 8; },
       "data descriptor of " + second_name, false},
      {"ZIP64 sizes", [=](std::string& b) { SetZipField(b, second + 24, 0xffffffff, 4); }, "ZIP64"},
      {"several disks", [=](std::string& b) { SetZipField(b, end + 4, 1, 2); }, "several disks"},
  };
}
