// Any bytes as an ARJ or a PAK archive, read by our own header readers (the
// old archive of an update is anybody's, and so is an archive unpacked):
// each returns; where it reads the archive whole, every member found had a
// header of its own inside the file; a PAK name fits its field and its CRC
// its 16 bits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/arj_members.h"
#include "formats/pak_members.h"
#include "fuzz/fuzz_check.h"

namespace {

// The shortest header of a member: ARJ's id, size, fixed part and CRCs;
// PAK's first kind of header.
constexpr size_t kShortestArjMember = 4 + 30 + 4 + 2;
constexpr size_t kShortestPakMember = 25;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("archive-headers-fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  std::vector<StoredMember> members;
  const std::string arj = ReadArjMembers(fd, members);
  if (arj.empty()) FUZZ_CHECK(members.size() * kShortestArjMember <= size);
  for (const StoredMember& member : members) FUZZ_CHECK(member.name.size() < size);
  const std::string pak = ReadPakMembers(fd, members);
  if (pak.empty()) FUZZ_CHECK(members.size() * kShortestPakMember <= size);
  for (const StoredMember& member : members) {
    FUZZ_CHECK(member.name.size() <= 13);
    FUZZ_CHECK(member.crc <= 0xffff);
  }
  close(fd);
  return 0;
}
