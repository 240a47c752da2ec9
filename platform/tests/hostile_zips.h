// ZIP archives damaged, or made to mislead, in each way the reader must
// refuse, made from a good archive of two or more entries; and the words
// of the reason that names each.  pkzip refuses them as old archives, and
// vaultix-archive gives the same verdict when it tests them.  And archives
// made by hand, byte by byte, as someone else's tool could shape them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kLocalHeaderBytes = 30;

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
  const size_t first_local = ZipFieldAt(good, directory + 42, 4);
  const size_t second = directory + 46 + ZipFieldAt(good, directory + 28, 2);
  const size_t second_local = ZipFieldAt(good, second + 42, 4);
  size_t last = directory;  // the last central record
  for (size_t at = directory; ZipFieldAt(good, at, 4) == 0x02014b50;) {
    last = at;
    at += 46 + ZipFieldAt(good, at + 28, 2) + ZipFieldAt(good, at + 30, 2) +
          ZipFieldAt(good, at + 32, 2);
  }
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
       [=](std::string& b) { SetZipField(b, last + 42, static_cast<uint32_t>(directory - 10), 4); },
       "lies outside the archive", false},
      {"a local header that is not one", [=](std::string& b) { b[second_local] = 'X'; },
       "is not its record's", false},
      {"a data size past the directory",
       [=](std::string& b) { SetZipField(b, last + 20, 0x100000, 4); }, "is not its record's",
       false},
      {"two records for one local header",
       [=](std::string& b) { SetZipField(b, second + 42, static_cast<uint32_t>(first_local), 4); },
       "central records 1 and 2 share a local header"},
      {"a data size into the next entry",
       [=](std::string& b) {
         SetZipField(b, directory + 20, static_cast<uint32_t>(second_local - first_local), 4);
       },
       "the entries of central records 1 and 2 overlap"},
      {"a local extra field into the next entry",
       [=](std::string& b) {
         // One byte more than the room between the first entry's data and the second.
         const size_t data_end =
             first_local + kLocalHeaderBytes + ZipFieldAt(b, first_local + 26, 2) +
             ZipFieldAt(b, first_local + 28, 2) + ZipFieldAt(b, directory + 20, 4);
         SetZipField(b, first_local + 28,
                     static_cast<uint32_t>(ZipFieldAt(b, first_local + 28, 2) + second_local -
                                           data_end + 1),
                     2);
       },
       "overlaps the next", false},
      {"a descriptor that is not there",
       [=](std::string& b) { b[second + 8] |= 8, b[second_local + 6] |= 8; },
       "data descriptor of " + second_name, false},
      {"ZIP64 sizes", [=](std::string& b) { SetZipField(b, second + 24, 0xffffffff, 4); }, "ZIP64"},
      {"several disks", [=](std::string& b) { SetZipField(b, end + 4, 1, 2); }, "several disks"},
  };
}

inline void PutZipField(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

inline uint32_t Crc32Of(std::string_view bytes, uint32_t crc = 0) {
  crc = ~crc;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// An entry as stored: method 0 (stored) or 8 (deflated), with the size and
// CRC of its bytes.
struct HandEntry {
  std::string name;
  std::string stored;
  uint16_t method = 0;
  uint32_t size = 0;
  uint32_t crc = 0;
};

inline HandEntry StoredEntry(const std::string& name, const std::string& bytes) {
  return {name, bytes, 0, static_cast<uint32_t>(bytes.size()), Crc32Of(bytes)};
}

// 1 + 258 * matches zero bytes deflated in one block of the fixed codes: a
// zero, then each match the longest (258) at distance 1.  Some 160 bytes
// out of each stored one.
inline HandEntry DeflatedZeros(const std::string& name, uint32_t matches) {
  std::string stored;
  uint32_t bits = 0;
  int count = 0;
  const auto put = [&](uint32_t value, int width) {  // least significant bit first
    for (int i = 0; i < width; ++i) {
      bits |= (value >> i & 1) << count;
      if (++count == 8) stored.push_back(static_cast<char>(bits)), bits = 0, count = 0;
    }
  };
  const auto code = [&](uint32_t value, int width) {  // a code, its first bit first
    for (int i = width - 1; i >= 0; --i) put(value >> i & 1, 1);
  };
  put(1, 1);      // the last block
  put(1, 2);      // of the fixed codes
  code(0x30, 8);  // the literal 0
  for (uint32_t i = 0; i < matches; ++i) {
    code(0xc5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  code(0, 7);  // the block's end
  if (count > 0) stored.push_back(static_cast<char>(bits));
  const uint32_t size = 1 + 258 * matches;
  const std::string zeros(1 << 16, '\0');
  uint32_t crc = 0;
  for (uint32_t left = size; left > 0;) {
    const uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
    crc = Crc32Of(std::string_view(zeros).substr(0, piece), crc);
    left -= piece;
  }
  return {name, stored, 8, size, crc};
}

// The entries each with its local header, in order, then a central record
// for each index of records into entries, under the entry's name: records
// may point at one entry more than once.
inline std::string HandMadeZip(const std::vector<HandEntry>& entries,
                               const std::vector<size_t>& records) {
  constexpr uint32_t kDosDate = (2027 - 1980) << 9 | 1 << 5 | 5, kDosTime = 12 << 11;
  const auto common = [&](std::string& bytes, const HandEntry& entry) {
    PutZipField(bytes, 20, 2);  // version needed
    PutZipField(bytes, 0, 2);   // flags
    PutZipField(bytes, entry.method, 2);
    PutZipField(bytes, kDosTime, 2);
    PutZipField(bytes, kDosDate, 2);
    PutZipField(bytes, entry.crc, 4);
    PutZipField(bytes, static_cast<uint32_t>(entry.stored.size()), 4);
    PutZipField(bytes, entry.size, 4);
    PutZipField(bytes, static_cast<uint32_t>(entry.name.size()), 2);
    PutZipField(bytes, 0, 2);  // no extra field
  };
  std::string zip;
  std::vector<uint32_t> offsets;
  for (const HandEntry& entry : entries) {
    offsets.push_back(static_cast<uint32_t>(zip.size()));
    PutZipField(zip, 0x04034b50, 4);
    common(zip, entry);
    zip += entry.name + entry.stored;
  }
  const auto directory = static_cast<uint32_t>(zip.size());
  for (const size_t index : records) {
    PutZipField(zip, 0x02014b50, 4);
    PutZipField(zip, 63, 2);  // made by
    common(zip, entries[index]);
    PutZipField(zip, 0, 2);     // no comment
    PutZipField(zip, 0, 2);     // disk
    PutZipField(zip, 0, 2);     // internal attributes
    PutZipField(zip, 0x20, 4);  // external: archive
    PutZipField(zip, offsets[index], 4);
    zip += entries[index].name;
  }
  const auto directory_size = static_cast<uint32_t>(zip.size() - directory);
  PutZipField(zip, 0x06054b50, 4);
  PutZipField(zip, 0, 4);  // disks
  PutZipField(zip, static_cast<uint32_t>(records.size()), 2);
  PutZipField(zip, static_cast<uint32_t>(records.size()), 2);
  PutZipField(zip, directory_size, 4);
  PutZipField(zip, directory, 4);
  PutZipField(zip, 0, 2);  // no comment
  return zip;
}
