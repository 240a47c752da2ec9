/*
 * Lists an ARJ archive's members by going from header to header, without reading the packed data.
 * ReadHeader takes one header and moves the shared offset past it, to where an entry's data
 * begins; ReadArjMembers adds the compressed size to reach the next one. An empty string means
 * success. On any other answer, members may hold the entries read before the failure.
 */
#include "formats/arj_members.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr unsigned char kHeaderId[2] = {0x60, 0xea};
// No basic header is longer, by the format.
constexpr size_t kLongestHeader = 2600;
constexpr size_t kFixedPart = 30;
constexpr unsigned char kDirectory = 3;
constexpr unsigned char kVolumeLabel = 4;

uint32_t Field(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  // Little-endian, highest byte taken first: 60 ea gives 0xea60. A width above 4 would lose bits.
  for (int i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// Reads the header at offset, past its extended headers.  basic is empty
// for the header that ends the archive.
std::string ReadHeader(int fd, uint64_t& offset, std::vector<unsigned char>& basic) {
  unsigned char start[4];
  if (std::string why = ReadExactlyAt(fd, offset, start, sizeof start); !why.empty()) return why;
  if (start[0] != kHeaderId[0] || start[1] != kHeaderId[1])
    return "no ARJ header where one belongs";
  const size_t size = Field(start + 2, 2);
  offset += sizeof start;
  basic.assign(size, 0);
  if (size == 0) return "";
  // The lower bound also guarantees the fixed offsets that ReadArjMembers reads, up to byte 23.
  if (size > kLongestHeader || size < kFixedPart) return "a header of a size ARJ never writes";
  unsigned char crc[4];
  if (std::string why = ReadExactlyAt(fd, offset, basic.data(), size); !why.empty()) return why;
  if (std::string why = ReadExactlyAt(fd, offset + size, crc, 4); !why.empty()) return why;
  if (ArjCrc(0, basic.data(), size) != Field(crc, 4)) return "a header with a wrong CRC";
  offset += size + 4;
  for (;;) {
    unsigned char extended[2];
    if (std::string why = ReadExactlyAt(fd, offset, extended, 2); !why.empty()) return why;
    offset += 2;
    const uint32_t length = Field(extended, 2);
    if (length == 0) return "";
    // Passes over the extended header and the 4-byte CRC behind it: a length of 10 moves offset 14
    // further.
    offset += length + 4;
  }
}

}  // namespace

uint32_t ArjCrc(uint32_t crc, const unsigned char* bytes, size_t size) {
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

std::string ReadArjMembers(int fd, std::vector<StoredMember>& members) {
  members.clear();
  unsigned char any;
  if (ReadExactlyAt(fd, 0, &any, 1) == "it ends early") return "";  // no bytes: no members
  uint64_t offset = 0;
  std::vector<unsigned char> basic;
  if (std::string why = ReadHeader(fd, offset, basic); !why.empty()) return why;
  if (basic.empty()) return "no ARJ main header";
  for (;;) {
    if (std::string why = ReadHeader(fd, offset, basic); !why.empty()) return why;
    if (basic.empty()) return "";
    const size_t first = basic[0];
    // The name starts at first, so first must lie past the fixed fields and inside the header.
    // Without a NUL, strnlen stops at the header's end.
    if (first < kFixedPart || first >= basic.size()) return "a header of a size ARJ never writes";
    const auto* name = reinterpret_cast<const char*>(basic.data() + first);
    const std::string stored(name, strnlen(name, basic.size() - first));
    const uint32_t compressed = Field(basic.data() + 12, 4);
    if (basic[6] != kDirectory && basic[6] != kVolumeLabel) {
      members.push_back({stored, Field(basic.data() + 16, 4), Field(basic.data() + 20, 4)});
    }
    // Directories and labels are left out of the list, but their data is still passed over, or the
    // next header would be sought in the wrong place.
    offset += compressed;
  }
}
