/*
 * Lists a PAK archive's members from the header in front of each one, and computes the CRC-16
 * those headers carry. ReadPakMembers steps over the packed data by its stored size until it meets
 * the end mark. PakCrc works from a table built at compile time and can be carried from one block
 * to the next.
 */
#include "formats/pak_members.h"

#include <array>
#include <cstring>

namespace {

constexpr unsigned char kMarker = 0x1a;
constexpr unsigned char kEnd = 0;
// The first kind, stored, has no field for the original size.
constexpr unsigned char kOldStored = 1;
// Past the kinds of the original format come directories and comments,
// which no tool of ours writes.
constexpr unsigned char kLastKind = 19;
constexpr size_t kNameField = 13;
constexpr size_t kOldHeader = 25;
constexpr size_t kHeader = 29;

uint32_t Field(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  for (int i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

constexpr std::array<uint16_t, 256> CrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xa001 : crc >> 1;
    // The effect of one byte on a zero CRC: entry 1 is 0xc0c1, which is also PakCrc of the single
    // byte 01 from 0.
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = CrcTable();

}  // namespace

uint32_t PakCrc(uint32_t crc, const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xff];
  return crc & 0xffff;
}

std::string ReadPakMembers(int fd, std::vector<StoredMember>& members) {
  members.clear();
  unsigned char header[kHeader];
  if (ReadExactlyAt(fd, 0, header, 1) == "it ends early") return "";  // no bytes: no members
  for (uint64_t offset = 0;;) {
    // Only two bytes at first: the end mark is no longer than that, so asking for a full header
    // could run past the end of the file.
    if (std::string why = ReadExactlyAt(fd, offset, header, 2); !why.empty()) return why;
    if (header[0] != kMarker) return "no PAK header where one belongs";
    const unsigned char kind = header[1];
    if (kind == kEnd) return "";
    if (kind > kLastKind) return "an entry of a kind not read here (" + std::to_string(kind) + ")";
    const size_t size = kind == kOldStored ? kOldHeader : kHeader;
    if (std::string why = ReadExactlyAt(fd, offset + 2, header + 2, size - 2); !why.empty()) {
      return why;
    }
    const auto* name = reinterpret_cast<const char*>(header + 2);
    const uint32_t compressed = Field(header + 15, 4);
    // An old stored entry is not packed, so its one size serves for both. With 100 bytes of data,
    // the next header is 25 + 100 = 125 bytes on.
    const uint32_t original = kind == kOldStored ? compressed : Field(header + 25, 4);
    members.push_back(
        {std::string(name, strnlen(name, kNameField)), original, Field(header + 23, 2)});
    offset += size + compressed;
  }
}
