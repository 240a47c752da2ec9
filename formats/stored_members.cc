/*
 * Measures files and compares an archive's members before and after an update. SumOfFile gives a
 * file's size and CRC in the same StoredMember form that the archive readers fill, so
 * WhatTheUpdateLost can compare all three lists directly. ReadExactlyAt is the positioned read
 * those readers share. The functions that return a string use an empty one for success.
 */
#include "formats/stored_members.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "host/dos_path.h"
#include "host/host_io.h"

namespace {

std::string SizeAndCrc(const StoredMember& member) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", member.crc);
  return std::to_string(member.size) + " bytes with CRC " + crc;
}

bool Same(const StoredMember& a, const StoredMember& b) {
  return a.size == b.size && a.crc == b.crc;
}

// The pointers go into members, so they hold only while that vector lives and is not changed.
std::vector<const StoredMember*> Named(const std::vector<StoredMember>& members,
                                       const std::string& name) {
  std::vector<const StoredMember*> found;
  for (const StoredMember& member : members) {
    if (SameDosName(member.name, name)) found.push_back(&member);
  }
  return found;
}

}  // namespace

std::string ReadExactlyAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (size_t got = 0; got < size;) {
    // pread may give fewer bytes than asked, so the loop goes on from what it got. A size of 0
    // succeeds without a read.
    const ssize_t count = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return SystemError();
    if (count == 0) return "it ends early";
    got += static_cast<size_t>(count);
  }
  return "";
}

std::string SumOfFile(int fd, MemberChecksum checksum, StoredMember& sum) {
  std::vector<unsigned char> buffer(1 << 17);
  sum.size = 0;
  sum.crc = 0;
  for (;;) {
    // sum.size is both the count so far and the next offset. After a failure, sum covers only the
    // part that was read.
    const ssize_t count = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(sum.size));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return SystemError();
    if (count == 0) return "";
    sum.crc = checksum(sum.crc, buffer.data(), static_cast<size_t>(count));
    sum.size += static_cast<uint64_t>(count);
  }
}

std::string WhatTheUpdateLost(const std::vector<StoredMember>& old,
                              const std::vector<StoredMember>& given,
                              const std::vector<StoredMember>& now, UpdateKind kind) {
  for (const StoredMember& file : given) {
    const std::vector<const StoredMember*> before = Named(old, file.name);
    const std::vector<const StoredMember*> after = Named(now, file.name);
    if (after.empty()) {
      if (kind == UpdateKind::kFreshen && before.empty()) continue;
      return file.name + " is not in it";
    }
    // Every copy under the name must pass, so a good copy does not hide a short one beside it.
    for (const StoredMember* stored : after) {
      if (Same(*stored, file)) continue;
      // Left as it was: the file was not newer than the member.
      const bool kept = kind != UpdateKind::kAdd && before.size() == 1 && Same(*stored, *before[0]);
      if (kept) continue;
      return file.name + " is stored as " + SizeAndCrc(*stored) + ", not the " + SizeAndCrc(file) +
             " given";
    }
  }
  for (const StoredMember& member : old) {
    // Given names were settled by the loop above; the rest must come through with size and CRC
    // unchanged.
    if (!Named(given, member.name).empty()) continue;
    const std::vector<const StoredMember*> after = Named(now, member.name);
    if (after.empty()) return member.name + ", which it held before, is not in it";
    for (const StoredMember* stored : after) {
      if (!Same(*stored, member)) {
        return member.name + " changed from " + SizeAndCrc(member) + " to " + SizeAndCrc(*stored);
      }
    }
  }
  return "";
}
