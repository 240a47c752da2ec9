// What an archive holds, as our own reader of its format finds it.  After
// a tool updated an archive, its new copy is compared with the old archive
// and with our own reading of each file given, so that a tool that read a
// file short, or dropped a member, never has its archive put in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StoredMember {
  std::string name;  // as stored
  uint64_t size = 0;
  uint32_t crc = 0;  // the format's own CRC of the member's bytes
};

// A format's reader: fills members from the archive open at fd, in order,
// or returns why it cannot.
using MemberReader = std::string (*)(int fd, std::vector<StoredMember>& members);
// A format's CRC: the running value carried over the bytes.
using MemberChecksum = uint32_t (*)(uint32_t crc, const unsigned char* bytes, size_t size);

// The size and CRC of the file open at fd, read from its start; returns the
// host's reason when a read fails.
std::string SumOfFile(int fd, MemberChecksum checksum, StoredMember& sum);

// Reads exactly size bytes at offset.  Returns the reason otherwise: the
// host's for a read error, "it ends early" at the end of the file.
std::string ReadExactlyAt(int fd, uint64_t offset, void* buffer, size_t size);

// Which files an update may leave as they were stored: all must be stored
// (a), those not newer keep their old member (u), and only members already
// there are replaced (f).
enum class UpdateKind { kAdd, kUpdate, kFreshen };

// Empty when the new archive holds every old member unchanged, but for
// those of a name given, and each file given under its stored name at the
// size and CRC read from it (or unchanged, where the kind allows); else what
// is wrong, naming the member.  Names compare as DOS names do.
std::string WhatTheUpdateLost(const std::vector<StoredMember>& old,
                              const std::vector<StoredMember>& given,
                              const std::vector<StoredMember>& now, UpdateKind kind);
