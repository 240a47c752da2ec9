/*
 * Turns ZIP structures into checked entries and entries back into bytes, with fields held
 * little-endian in strings. Reading starts at the file's tail: the end record leads to the central
 * directory, its records become entries, and each entry's local header is then held against its
 * record to find where its data ends. Building runs from an entry's fields to a local header, a
 * central record and an end record. Reads go by explicit offset, so the descriptor's position
 * neither matters nor moves. A failure does not return, so a caller that gets a result has one
 * that passed the checks.
 */
#include "platform/pkzip/zip_format.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/tool.h"

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
// The fixed part, without the comment. The comment's length is a two-byte field, so the record
// starts at most 22 + 65535 = 65557 bytes before the end of the file.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kLongestComment = 0xffff;
// A directory of this size holds some twenty thousand entries; beyond it an
// update would no longer run in bounded memory.
constexpr uint32_t kLargestDirectory = uint32_t{1} << 20;
// DOS made by, with the version of the format this writes (6.3), and the
// version it needs to be read (2.0, deflate).
constexpr uint16_t kMadeBy = 63;
constexpr uint16_t kNeeded = 20;
constexpr uint32_t kDosArchiveAttribute = 0x20;
// Data descriptor flag: the CRC and sizes follow the data.
constexpr uint16_t kDescriptorFlag = 0x0008;
constexpr uint32_t kZip64Field = 0x0001;

// The role picks the blame: an archive just written that does not parse is a failure of this run,
// an old one is simply not a ZIP archive.
[[noreturn]] void FailRead(const std::string& shown_name, ZipRole role, const std::string& reason) {
  if (role == ZipRole::kNew) {
    Fail("the new " + shown_name + " cannot be read back: " + reason + "; left unchanged");
  }
  Fail(shown_name + " is not a ZIP archive (" + reason + ")");
}

[[noreturn]] void FailZip64(const std::string& shown_name, ZipRole role) {
  if (role == ZipRole::kNew) FailRead(shown_name, role, "it holds ZIP64 sizes");
  Fail(shown_name + " holds ZIP64 records, which pkzip does not update");
}

// The low half comes first. Bytes 01 00 00 00 02 00 00 00 give 0x200000001; the high half is
// widened before the shift, which 32 bits could not hold.
uint64_t Field64At(const std::string& bytes, size_t at) {
  return uint64_t{FieldAt(bytes, at + 4, 4)} << 32 | FieldAt(bytes, at, 4);
}

// The local header's sizes are the record's.  Another tool that wrote an
// entry as it streamed may have put them in a ZIP64 field of the header
// instead, though they are small.
bool SameSizes(int fd, const std::string& header, const ZipEntry& entry,
               const std::string& shown_name) {
  const uint32_t compressed = FieldAt(header, 18, 4);
  const uint32_t size = FieldAt(header, 22, 4);
  if (compressed != 0xffffffff && size != 0xffffffff) {
    return compressed == entry.compressed_size && size == entry.size;
  }
  // All ones marks a size kept in the ZIP64 field. Only both together are accepted, since the
  // field below is read as holding both.
  if (compressed != 0xffffffff || size != 0xffffffff) return false;
  const std::string extra =
      ReadAt(fd, uint64_t{entry.local_offset} + kLocalHeaderSize + FieldAt(header, 26, 2),
             FieldAt(header, 28, 2), shown_name);
  // The extra data is a run of fields, each a two-byte tag, a two-byte length and that many bytes.
  // Every step advances by at least 4, so a zero length cannot stall the loop.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t length = FieldAt(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return false;
    if (FieldAt(extra, at, 2) == kZip64Field) {
      // Here the full size comes first and the compressed size second, the reverse of the header's
      // order; two 8-byte values need 16 bytes.
      return length >= 16 && Field64At(extra, at + 4) == entry.size &&
             Field64At(extra, at + 12) == entry.compressed_size;
    }
    at += 4 + length;
  }
  return false;
}

}  // namespace

// Low byte first: 0x06054b50 at width 4 becomes 50 4b 05 06. Bits above the width are dropped.
void PutField(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// The inverse of PutField, for widths up to 4. It checks no bounds, so callers first make sure
// that at + width lies within bytes. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended over the higher ones.
uint32_t FieldAt(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// pread may return less than asked, so it repeats from where it stopped. A size of zero reads
// nothing and succeeds.
void ReadInto(int fd, uint64_t offset, char* buffer, size_t size, const std::string& what) {
  for (size_t done = 0; done < size;) {
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read " + what + ": " + SystemError());
    if (got == 0) Fail("cannot read " + what + ": it ended early");
    done += static_cast<size_t>(got);
  }
}

std::string ReadAt(int fd, uint64_t offset, size_t size, const std::string& what) {
  std::string bytes(size, '\0');
  ReadInto(fd, offset, bytes.data(), size, what);
  return bytes;
}

ZipDirectory ReadZipDirectory(int fd, const std::string& shown_name, ZipRole role) {
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot read " + shown_name + ": " + SystemError());
  ZipDirectory directory;
  const auto size = static_cast<uint64_t>(info.st_size);
  // An empty file counts as an archive with no entries and no comment.
  if (size == 0) return directory;
  if (size < kEndRecordSize) FailRead(shown_name, role, "too short");
  const size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(size, kEndRecordSize + kLongestComment));
  const std::string tail = ReadAt(fd, size - tail_size, tail_size, shown_name);
  // The end record is the one whose comment reaches the end of the file.
  size_t end = tail_size - kEndRecordSize + 1;
  // Scans backwards from the last place a record fits; end starts one past it because it is
  // lowered before each test. Signature bytes inside a comment are passed over unless the length
  // after them also reaches the end exactly.
  do {
    if (end-- == 0) FailRead(shown_name, role, "no end record");
  } while (FieldAt(tail, end, 4) != kEndSignature ||
           end + kEndRecordSize + FieldAt(tail, end + 20, 2) != tail_size);
  const uint32_t count = FieldAt(tail, end + 10, 2);
  const uint32_t directory_size = FieldAt(tail, end + 12, 4);
  directory.offset = FieldAt(tail, end + 16, 4);
  if (count == 0xffff || directory_size == 0xffffffff || directory.offset == 0xffffffff) {
    FailZip64(shown_name, role);
  }
  if (FieldAt(tail, end + 4, 2) != 0 || FieldAt(tail, end + 6, 2) != 0 ||
      FieldAt(tail, end + 8, 2) != count) {
    FailRead(shown_name, role, "an archive of several disks");
  }
  directory.comment = tail.substr(end + kEndRecordSize);
  // From an index in the tail to an offset in the file: with 100000 bytes and no comment, the tail
  // is 65557, end is 65535 and the result is 99978.
  const uint64_t end_offset = size - tail_size + end;
  if (uint64_t{directory.offset} + directory_size != end_offset) {
    FailRead(shown_name, role, "the central directory is not where the end record says");
  }
  // Tested before the read below, which allocates this many bytes.
  if (directory_size > kLargestDirectory) {
    Fail(shown_name + " has more entries than pkzip updates");
  }
  const std::string records = ReadAt(fd, directory.offset, directory_size, shown_name);
  size_t at = 0;
  for (uint32_t n = 0; n < count; ++n) {
    if (at + kCentralRecordSize > records.size() || FieldAt(records, at, 4) != kCentralSignature) {
      FailRead(shown_name, role, "central record " + std::to_string(n + 1) + " is missing");
    }
    // Name, extra field and comment follow the fixed part, and their three lengths give the step
    // to the next record.
    const size_t name_length = FieldAt(records, at + 28, 2);
    const size_t length = kCentralRecordSize + name_length + FieldAt(records, at + 30, 2) +
                          FieldAt(records, at + 32, 2);
    if (at + length > records.size()) {
      FailRead(shown_name, role, "central record " + std::to_string(n + 1) + " is cut short");
    }
    ZipEntry entry;
    entry.flags = static_cast<uint16_t>(FieldAt(records, at + 8, 2));
    entry.method = static_cast<uint16_t>(FieldAt(records, at + 10, 2));
    entry.dos_time = static_cast<uint16_t>(FieldAt(records, at + 12, 2));
    entry.dos_date = static_cast<uint16_t>(FieldAt(records, at + 14, 2));
    entry.crc = FieldAt(records, at + 16, 4);
    entry.compressed_size = FieldAt(records, at + 20, 4);
    entry.size = FieldAt(records, at + 24, 4);
    entry.local_offset = FieldAt(records, at + kCentralOffsetField, 4);
    entry.name = records.substr(at + kCentralRecordSize, name_length);
    // Kept whole, extra field and comment included, so that a carried entry can be written back
    // with nothing but its offset changed.
    entry.record = records.substr(at, length);
    if (entry.compressed_size == 0xffffffff || entry.size == 0xffffffff ||
        entry.local_offset == 0xffffffff) {
      FailZip64(shown_name, role);
    }
    if (FieldAt(records, at + 34, 2) != 0)
      FailRead(shown_name, role, "an archive of several disks");
    directory.entries.push_back(std::move(entry));
    at += length;
  }
  // The end record's count and directory size must agree: bytes left after the last counted record
  // are refused.
  if (at != records.size())
    FailRead(shown_name, role, "the central directory has more than its entries");
  return directory;
}

EntrySpan ReadEntrySpan(int fd, const ZipDirectory& directory, const ZipEntry& entry,
                        const std::string& shown_name, ZipRole role) {
  const std::string reason = "the local header of " + entry.name;
  const uint64_t limit = directory.offset;
  if (uint64_t{entry.local_offset} + kLocalHeaderSize > limit) {
    FailRead(shown_name, role, reason + " lies outside the archive");
  }
  const std::string header = ReadAt(fd, entry.local_offset, kLocalHeaderSize, shown_name);
  const size_t name_length = FieldAt(header, 26, 2);
  EntrySpan span;
  // The data's start has to come from the local header, whose extra field may differ in length
  // from the central record's.
  span.data =
      uint64_t{entry.local_offset} + kLocalHeaderSize + name_length + FieldAt(header, 28, 2);
  span.end = span.data + entry.compressed_size;
  // The order matters: once span.end is within the limit, the name read next lies before the
  // directory too.
  if (FieldAt(header, 0, 4) != kLocalHeaderSignature || span.end > limit ||
      ReadAt(fd, entry.local_offset + kLocalHeaderSize, name_length, shown_name) != entry.name ||
      FieldAt(header, 6, 2) != entry.flags || FieldAt(header, 8, 2) != entry.method) {
    FailRead(shown_name, role, reason + " is not its record's");
  }
  // Without the flag the header itself must hold the CRC and sizes. With it they are checked in
  // the descriptor instead, and the header's are not compared.
  if ((entry.flags & kDescriptorFlag) == 0) {
    if (FieldAt(header, 14, 4) != entry.crc || !SameSizes(fd, header, entry, shown_name)) {
      FailRead(shown_name, role, reason + " is not its record's");
    }
    return span;
  }
  // The descriptor's signature is optional.
  if (span.end + 12 > limit)
    FailRead(shown_name, role, "the data descriptor of " + entry.name + " is missing");
  std::string descriptor = ReadAt(fd, span.end, 12, shown_name);
  if (FieldAt(descriptor, 0, 4) == kDescriptorSignature) {
    if (span.end + 16 > limit)
      FailRead(shown_name, role, "the data descriptor of " + entry.name + " is missing");
    descriptor = ReadAt(fd, span.end + 4, 12, shown_name);
    // For data ending at 1000, the entry ends at 1016 with a signature and at 1012 without.
    span.end += 4;
  }
  span.end += 12;
  if (FieldAt(descriptor, 0, 4) != entry.crc ||
      FieldAt(descriptor, 4, 4) != entry.compressed_size ||
      FieldAt(descriptor, 8, 4) != entry.size) {
    FailRead(shown_name, role, "the data descriptor of " + entry.name + " is not its record's");
  }
  return span;
}

namespace {

// What a local header and a central record of a new entry share, from the
// version needed on.
void PutCommonFields(std::string& bytes, const ZipEntry& entry) {
  // These fields take 26 bytes in this order: with the signature they make the 30 fixed bytes of a
  // local header.
  PutField(bytes, kNeeded, 2);
  PutField(bytes, entry.flags, 2);
  PutField(bytes, entry.method, 2);
  PutField(bytes, entry.dos_time, 2);
  PutField(bytes, entry.dos_date, 2);
  PutField(bytes, entry.crc, 4);
  PutField(bytes, entry.compressed_size, 4);
  PutField(bytes, entry.size, 4);
  PutField(bytes, static_cast<uint32_t>(entry.name.size()), 2);
  PutField(bytes, 0, 2);  // no extra field
}

}  // namespace

// The length depends on the name alone, so WriteEntry can write the header before the CRC and
// compressed size are known and later overwrite it in place.
std::string LocalHeader(const ZipEntry& entry) {
  std::string bytes;
  PutField(bytes, kLocalHeaderSignature, 4);
  PutCommonFields(bytes, entry);
  return bytes + entry.name;
}

// Call it once the CRC, sizes and offset are final, as the record copies them.
std::string CentralRecord(const ZipEntry& entry) {
  std::string bytes;
  PutField(bytes, kCentralSignature, 4);
  PutField(bytes, kMadeBy, 2);
  PutCommonFields(bytes, entry);
  PutField(bytes, 0, 2);  // no comment
  PutField(bytes, 0, 2);  // the first disk
  PutField(bytes, 0, 2);  // binary
  PutField(bytes, kDosArchiveAttribute, 4);
  PutField(bytes, entry.local_offset, 4);
  return bytes + entry.name;
}

std::string EndRecord(size_t count, uint32_t directory_size, uint32_t directory_offset,
                      const std::string& comment) {
  std::string bytes;
  PutField(bytes, kEndSignature, 4);
  PutField(bytes, 0, 2);
  PutField(bytes, 0, 2);
  // The count goes in twice, for this disk and for the whole archive; ReadZipDirectory refuses a
  // record where they differ.
  PutField(bytes, static_cast<uint32_t>(count), 2);
  PutField(bytes, static_cast<uint32_t>(count), 2);
  PutField(bytes, directory_size, 4);
  PutField(bytes, directory_offset, 4);
  PutField(bytes, static_cast<uint32_t>(comment.size()), 2);
  return bytes + comment;
}

// Four bytes replace four, so the record keeps its length and the rest of its contents.
// CheckCarried relies on that when it compares a carried record with the old one.
std::string MovedRecord(const std::string& record, uint32_t local_offset) {
  std::string offset;
  PutField(offset, local_offset, 4);
  return std::string(record).replace(kCentralOffsetField, 4, offset);
}
