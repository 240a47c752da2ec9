// The records of a ZIP archive as pkzip reads and writes them: local
// headers, the central directory and its end record.  Every field read from
// an archive is checked against the archive's bounds before it is used, for
// an old archive may be anybody's.  Sizes and offsets stay within 32 bits:
// a board's files are far from 4 GiB, and ZIP64 records are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/tool.h"

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kCentralOffsetField = 42;  // the local header's offset, in a central record
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

struct ZipEntry {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint32_t local_offset = 0;
  std::string record;  // the central record whole, with its name, extra field and comment
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  uint32_t offset = 0;  // of the central directory, where the entries end
  // Every entry's local header offset, sorted: each entry ends before the
  // next one begins.
  std::vector<uint32_t> starts;
  std::string comment;  // the archive's
};

// Whose archive is read: a damaged old archive is "not a ZIP archive", a
// damaged new one failed its check.
enum class ZipRole { kOld, kNew };

// What the reader found wrong with an archive.
enum class ZipFaultKind { kNone, kUnreadable, kDamaged, kZip64, kTooLarge };
struct ZipFault {
  ZipFaultKind kind = ZipFaultKind::kNone;
  std::string reason;
  explicit operator bool() const { return kind != ZipFaultKind::kNone; }
};

// The reader itself, for any program: the fault instead of a failure.
ZipFault ReadZipDirectoryOf(int fd, ZipDirectory& directory);
struct EntrySpan;
ZipFault ReadEntrySpanOf(int fd, const ZipDirectory& directory, const ZipEntry& entry,
                         EntrySpan& span);
// What pkzip says of an old archive with that fault, after its name: the
// verdict every program that reads the dated archives gives.
std::string ZipVerdict(const ZipFault& fault);

// The central directory of the archive open at fd.  A file of no bytes is
// an empty archive.  Fails, naming shown_name, unless the end record
// and every central record lie within the file and agree with each other,
// and no two records share or overlap their entries: each stored byte is
// then read for one entry at most, so the work is bounded by the file.
ToolError ReadZipDirectory(int fd, const std::string& shown_name, ZipRole role,
                           ZipDirectory& directory);

// Where an entry's stored bytes lie, after its local header, and where the
// entry ends (after its data descriptor, if it has one).
struct EntrySpan {
  uint64_t data = 0;
  uint64_t end = 0;
};

// Reads the entry's local header and fails unless it agrees with the
// central record and the entry ends before the next entry or the central
// directory.
ToolError ReadEntrySpan(int fd, const ZipDirectory& directory, const ZipEntry& entry,
                        const std::string& shown_name, ZipRole role, EntrySpan& span);

// A new entry's local header and central record.
std::string LocalHeader(const ZipEntry& entry);
std::string CentralRecord(const ZipEntry& entry);
std::string EndRecord(size_t count, uint32_t directory_size, uint32_t directory_offset,
                      const std::string& comment);

// The record with another local header offset.
std::string MovedRecord(const std::string& record, uint32_t local_offset);

// Little-endian fields.
void PutField(std::string& bytes, uint32_t value, int width);
uint32_t FieldAt(const std::string& bytes, size_t at, int width);

// Reads exactly size bytes at offset, failing with what otherwise.
ToolError ReadAt(int fd, uint64_t offset, size_t size, const std::string& what, std::string& bytes);
// The same into a buffer of the caller's.
ToolError ReadInto(int fd, uint64_t offset, char* buffer, size_t size, const std::string& what);
