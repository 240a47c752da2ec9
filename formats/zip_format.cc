/*
 * Reads and checks a ZIP archive's central directory and the place of each entry's data, and
 * builds the headers and records for writing one. ReadZipDirectoryOf works back from the end
 * record, loads the central records and has CheckEntriesApart fill directory.starts.
 * ReadEntrySpanOf needs that directory to hold one entry's local header, data and descriptor
 * against its record. Both answer with a ZipFault, which ReadZipDirectory and ReadEntrySpan put
 * into words for the user. The writing functions lay out fields at the offsets the reading ones
 * use.
 */
#include "formats/zip_format.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "host/shown_text.h"
#include "toolkit/tool.h"

namespace {

// Signatures are written low byte first like other fields, so this one is stored as 50 4b 01 02.
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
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

ZipFault FaultOf(ZipFaultKind kind, std::string reason) {
  return ZipFault{kind, std::move(reason)};
}

ZipFault Damaged(std::string reason) {
  return FaultOf(ZipFaultKind::kDamaged, std::move(reason));
}

ZipFault Zip64() {
  return FaultOf(ZipFaultKind::kZip64, "it holds ZIP64 records");
}

// Exactly size bytes at offset, or why not.
ZipFault ReadExactly(int fd, uint64_t offset, char* buffer, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FaultOf(ZipFaultKind::kUnreadable, strerror(errno));
    if (got == 0) return FaultOf(ZipFaultKind::kUnreadable, "it ended early");
    done += static_cast<size_t>(got);
  }
  return {};
}

ZipFault ReadBytes(int fd, uint64_t offset, size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  return ReadExactly(fd, offset, bytes.data(), size);
}

uint64_t Field64At(const std::string& bytes, size_t at) {
  // The low half is stored first: at + 4 holds the upper 32 bits.
  return uint64_t{FieldAt(bytes, at + 4, 4)} << 32 | FieldAt(bytes, at, 4);
}

// The local header's sizes are the record's.  Another tool that wrote an
// entry as it streamed may have put them in a ZIP64 field of the header
// instead, though they are small.
ZipFault CheckSizes(int fd, const std::string& header, const ZipEntry& entry, bool& same) {
  same = false;
  const uint32_t compressed = FieldAt(header, 18, 4);
  const uint32_t size = FieldAt(header, 22, 4);
  if (compressed != 0xffffffff && size != 0xffffffff) {
    same = compressed == entry.compressed_size && size == entry.size;
    return {};
  }
  // All ones means that the size stands in the ZIP64 field. Just one size marked so is not
  // accepted: same stays false, and the caller reports a mismatch.
  if (compressed != 0xffffffff || size != 0xffffffff) return {};
  std::string extra;
  if (ZipFault fault =
          ReadBytes(fd, uint64_t{entry.local_offset} + kLocalHeaderSize + FieldAt(header, 26, 2),
                    FieldAt(header, 28, 2), extra)) {
    return fault;
  }
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t length = FieldAt(extra, at + 2, 2);
    // A field whose length runs past the extra data ends the search with same still false.
    if (at + 4 + length > extra.size()) return {};
    if (FieldAt(extra, at, 2) == kZip64Field) {
      // In the ZIP64 field the original size comes before the compressed one, the reverse of the
      // header, and the two take 16 bytes.
      same = length >= 16 && Field64At(extra, at + 4) == entry.size &&
             Field64At(extra, at + 12) == entry.compressed_size;
      return {};
    }
    at += 4 + length;
  }
  return {};
}

// Records that point at one entry, or into another's bytes, would have a
// reader inflate the same bytes once for each: a few kilobytes of records
// then cost hours.  Checked on the records alone, with the least room each
// entry takes (its header and its stored bytes), before any entry is read.
ZipFault CheckEntriesApart(ZipDirectory& directory) {
  std::vector<size_t> order(directory.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto& entries = directory.entries;
  // Indexes are sorted instead of the entries, so directory.entries keeps the order of the records
  // and a message can give their numbers, counted from 1. The index breaks ties, which makes the
  // order the same on each run.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].local_offset < entries[b].local_offset ||
           (entries[a].local_offset == entries[b].local_offset && a < b);
  });
  directory.starts.clear();
  for (size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& entry = entries[order[k]];
    // Pushed in sorted order, as the binary search in ReadEntrySpanOf requires. The list is
    // complete only when no fault is returned.
    directory.starts.push_back(entry.local_offset);
    if (k + 1 == order.size()) break;
    const ZipEntry& next = entries[order[k + 1]];
    const std::string both = std::to_string(std::min(order[k], order[k + 1]) + 1) + " and " +
                             std::to_string(std::max(order[k], order[k + 1]) + 1);
    if (next.local_offset == entry.local_offset) {
      return Damaged("central records " + both + " share a local header");
    }
    // Summed in 64 bits, so that large 32-bit values cannot wrap round and seem to fit. An entry
    // at 0 with a 5-byte name and 100 stored bytes needs 30 + 5 + 100, so the next may start at
    // 135 but not at 134.
    if (uint64_t{entry.local_offset} + kLocalHeaderSize + entry.name.size() +
            entry.compressed_size >
        next.local_offset) {
      return Damaged("the entries of central records " + both + " overlap");
    }
  }
  return {};
}

// What pkzip says of a fault of the archive it updates or the one it wrote.
ToolError FailureOf(const ZipFault& fault, const std::string& shown_name, ZipRole role) {
  // Tested before the role: a failed read says nothing about whether the archive is sound,
  // whichever one it is.
  if (fault.kind == ZipFaultKind::kUnreadable) {
    return ToolFailure("cannot read " + shown_name + ": " + fault.reason);
  }
  if (role == ZipRole::kNew) {
    const std::string reason =
        fault.kind == ZipFaultKind::kZip64 ? "it holds ZIP64 sizes" : fault.reason;
    return ToolFailure("the new " + shown_name + " cannot be read back: " + reason +
                       "; left unchanged");
  }
  if (fault.kind == ZipFaultKind::kZip64) {
    return ToolFailure(shown_name + " holds ZIP64 records, which pkzip does not update");
  }
  if (fault.kind == ZipFaultKind::kTooLarge) return ToolFailure(shown_name + " " + fault.reason);
  return ToolFailure(shown_name + " is not a ZIP archive (" + fault.reason + ")");
}

}  // namespace

// The answer follows on from the archive's name, so the reason of kTooLarge has to start with its
// own verb, as "has more entries than pkzip updates" does.
std::string ZipVerdict(const ZipFault& fault) {
  switch (fault.kind) {
    case ZipFaultKind::kNone:
      return "";
    case ZipFaultKind::kUnreadable:
      return "cannot be read: " + fault.reason;
    case ZipFaultKind::kZip64:
      return "holds ZIP64 records, which pkzip does not update";
    case ZipFaultKind::kTooLarge:
      return fault.reason;
    case ZipFaultKind::kDamaged:
      break;
  }
  return "is not a ZIP archive (" + fault.reason + ")";
}

void PutField(std::string& bytes, uint32_t value, int width) {
  // Low byte first; bits above the width are dropped, so 0x12345678 at width 2 is stored as 78 56.
  // A caller must see to it that lengths and counts fit their fields.
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// Nothing here checks the range: at + width must lie within bytes, and width must be at most 4.
// The cast to uint8_t keeps a byte such as 0x80 from being sign-extended into the higher ones.
uint32_t FieldAt(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

ToolError ReadInto(int fd, uint64_t offset, char* buffer, size_t size, const std::string& what) {
  if (ZipFault fault = ReadExactly(fd, offset, buffer, size)) {
    return ToolFailure("cannot read " + what + ": " + fault.reason);
  }
  return {};
}

ToolError ReadAt(int fd, uint64_t offset, size_t size, const std::string& what,
                 std::string& bytes) {
  bytes.assign(size, '\0');
  return ReadInto(fd, offset, bytes.data(), size, what);
}

// The directory is reset first, and after a fault it may be partly filled. A file of no bytes
// counts as an archive without entries, not as a damaged one.
ZipFault ReadZipDirectoryOf(int fd, ZipDirectory& directory) {
  directory = ZipDirectory{};
  struct stat info;
  if (fstat(fd, &info) != 0) return FaultOf(ZipFaultKind::kUnreadable, strerror(errno));
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return {};
  if (size < kEndRecordSize) return Damaged("too short");
  // The end record is 22 bytes and a comment of at most 65535, so the last 65557 bytes are enough
  // to find it.
  const size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(size, kEndRecordSize + kLongestComment));
  std::string tail;
  if (ZipFault fault = ReadBytes(fd, size - tail_size, tail_size, tail)) return fault;
  // The end record is the one whose comment reaches the end of the file.
  size_t end = tail_size - kEndRecordSize + 1;
  // Goes backwards from the last place where the record fits. In a 100-byte file end starts at 79
  // and 78 is tried first, where 78 + 22 and an empty comment reach 100. The signature alone would
  // not do, since a comment may contain the same four bytes.
  do {
    if (end-- == 0) return Damaged("no end record");
  } while (FieldAt(tail, end, 4) != kEndSignature ||
           end + kEndRecordSize + FieldAt(tail, end + 20, 2) != tail_size);
  const uint32_t count = FieldAt(tail, end + 10, 2);
  const uint32_t directory_size = FieldAt(tail, end + 12, 4);
  directory.offset = FieldAt(tail, end + 16, 4);
  // All ones in these fields sends a reader to the ZIP64 records. Tested before the offsets are
  // used, as they are not real values then.
  if (count == 0xffff || directory_size == 0xffffffff || directory.offset == 0xffffffff) {
    return Zip64();
  }
  // Both disk numbers must be 0, and the count for this disk must equal the total.
  if (FieldAt(tail, end + 4, 2) != 0 || FieldAt(tail, end + 6, 2) != 0 ||
      FieldAt(tail, end + 8, 2) != count) {
    return Damaged("an archive of several disks");
  }
  directory.comment = tail.substr(end + kEndRecordSize);
  const uint64_t end_offset = size - tail_size + end;
  // The directory has to end just where the end record begins. Bytes put in front of the archive
  // without adjusting its offsets, or between the directory and the end record, are refused here.
  if (uint64_t{directory.offset} + directory_size != end_offset) {
    return Damaged("the central directory is not where the end record says");
  }
  // Comes before ReadBytes, which allocates the full size the archive claims.
  if (directory_size > kLargestDirectory) {
    return FaultOf(ZipFaultKind::kTooLarge, "has more entries than pkzip updates");
  }
  std::string records;
  if (ZipFault fault = ReadBytes(fd, directory.offset, directory_size, records)) return fault;
  size_t at = 0;
  for (uint32_t n = 0; n < count; ++n) {
    if (at + kCentralRecordSize > records.size() || FieldAt(records, at, 4) != kCentralSignature) {
      return Damaged("central record " + std::to_string(n + 1) + " is missing");
    }
    const size_t name_length = FieldAt(records, at + 28, 2);
    // The name, extra field and comment follow the fixed part, and their three lengths give the
    // step to the next record.
    const size_t length = kCentralRecordSize + name_length + FieldAt(records, at + 30, 2) +
                          FieldAt(records, at + 32, 2);
    if (at + length > records.size()) {
      return Damaged("central record " + std::to_string(n + 1) + " is cut short");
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
    // Kept whole, with extra field, comment and attributes, so that MovedRecord can write the
    // entry again with only its offset changed.
    entry.record = records.substr(at, length);
    if (entry.compressed_size == 0xffffffff || entry.size == 0xffffffff ||
        entry.local_offset == 0xffffffff) {
      return Zip64();
    }
    if (FieldAt(records, at + 34, 2) != 0) return Damaged("an archive of several disks");
    directory.entries.push_back(std::move(entry));
    at += length;
  }
  // The count and the size of the directory must agree: bytes left after the last counted record
  // are a fault.
  if (at != records.size()) return Damaged("the central directory has more than its entries");
  return CheckEntriesApart(directory);
}

// The directory must come from a successful ReadZipDirectoryOf, since starts has to be sorted. The
// span is filled in before the last checks, so it may be used only when no fault is returned.
ZipFault ReadEntrySpanOf(int fd, const ZipDirectory& directory, const ZipEntry& entry,
                         EntrySpan& span) {
  const std::string reason = "the local header of " + ShownText(entry.name);
  const uint64_t limit = directory.offset;
  // Where the next entry begins: this one ends before it.
  const auto after =
      std::upper_bound(directory.starts.begin(), directory.starts.end(), entry.local_offset);
  const uint64_t next = after == directory.starts.end() ? limit : *after;
  // The fixed part of the header must lie wholly before the central directory, where the entries
  // end.
  if (uint64_t{entry.local_offset} + kLocalHeaderSize > limit) {
    return Damaged(reason + " lies outside the archive");
  }
  std::string header, name;
  if (ZipFault fault = ReadBytes(fd, entry.local_offset, kLocalHeaderSize, header)) return fault;
  const size_t name_length = FieldAt(header, 26, 2);
  // The lengths come from the local header, because its extra field may differ in length from the
  // one in the central record.
  span.data =
      uint64_t{entry.local_offset} + kLocalHeaderSize + name_length + FieldAt(header, 28, 2);
  span.end = span.data + entry.compressed_size;
  if (FieldAt(header, 0, 4) != kLocalHeaderSignature || span.end > limit) {
    return Damaged(reason + " is not its record's");
  }
  if (ZipFault fault = ReadBytes(fd, entry.local_offset + kLocalHeaderSize, name_length, name)) {
    return fault;
  }
  // The name, flags and method must match in both places, or a reader going by the local header
  // would see another entry than one going by the directory.
  if (name != entry.name || FieldAt(header, 6, 2) != entry.flags ||
      FieldAt(header, 8, 2) != entry.method) {
    return Damaged(reason + " is not its record's");
  }
  // CheckEntriesApart could not count the local extra field, so entries that passed there may
  // still prove to overlap here.
  if (span.end > next) return Damaged("the entry " + ShownText(entry.name) + " overlaps the next");
  if ((entry.flags & kDescriptorFlag) == 0) {
    bool same = false;
    if (ZipFault fault = CheckSizes(fd, header, entry, same)) return fault;
    // Without the descriptor flag the local header has to carry the real CRC and sizes itself;
    // with it, they are compared in the descriptor further down.
    if (FieldAt(header, 14, 4) != entry.crc || !same) {
      return Damaged(reason + " is not its record's");
    }
    return {};
  }
  // The descriptor's signature is optional.
  const std::string descriptor_of = "the data descriptor of " + ShownText(entry.name);
  const std::string missing = descriptor_of + " is missing";
  // The shortest descriptor is a CRC and two sizes, 12 bytes in all, and must fit before the next
  // entry.
  if (span.end + 12 > next) return Damaged(missing);
  std::string descriptor;
  if (ZipFault fault = ReadBytes(fd, span.end, 12, descriptor)) return fault;
  if (FieldAt(descriptor, 0, 4) == kDescriptorSignature) {
    if (span.end + 16 > next) return Damaged(missing);
    // Reads the three values again from behind the signature. For data ending at 1000, end becomes
    // 1004 here and 1016 below; without a signature it becomes 1012.
    if (ZipFault fault = ReadBytes(fd, span.end + 4, 12, descriptor)) return fault;
    span.end += 4;
  }
  span.end += 12;
  if (FieldAt(descriptor, 0, 4) != entry.crc ||
      FieldAt(descriptor, 4, 4) != entry.compressed_size ||
      FieldAt(descriptor, 8, 4) != entry.size) {
    return Damaged(descriptor_of + " is not its record's");
  }
  return {};
}

ToolError ReadZipDirectory(int fd, const std::string& shown_name, ZipRole role,
                           ZipDirectory& directory) {
  if (ZipFault fault = ReadZipDirectoryOf(fd, directory)) return FailureOf(fault, shown_name, role);
  return {};
}

ToolError ReadEntrySpan(int fd, const ZipDirectory& directory, const ZipEntry& entry,
                        const std::string& shown_name, ZipRole role, EntrySpan& span) {
  if (ZipFault fault = ReadEntrySpanOf(fd, directory, entry, span)) {
    return FailureOf(fault, shown_name, role);
  }
  return {};
}

namespace {

// What a local header and a central record of a new entry share, from the
// version needed on.
void PutCommonFields(std::string& bytes, const ZipEntry& entry) {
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

// The caller must have the final CRC and sizes in the entry, since they are written here ahead of
// the data.
std::string LocalHeader(const ZipEntry& entry) {
  std::string bytes;
  PutField(bytes, kLocalHeaderSignature, 4);
  PutCommonFields(bytes, entry);
  return bytes + entry.name;
}

std::string CentralRecord(const ZipEntry& entry) {
  std::string bytes;
  PutField(bytes, kCentralSignature, 4);
  PutField(bytes, kMadeBy, 2);
  PutCommonFields(bytes, entry);
  PutField(bytes, 0, 2);  // no comment
  PutField(bytes, 0, 2);  // the first disk
  PutField(bytes, 0, 2);  // binary
  PutField(bytes, kDosArchiveAttribute, 4);
  // This must come out at kCentralOffsetField, where ReadZipDirectoryOf reads the offset and
  // MovedRecord replaces it.
  PutField(bytes, entry.local_offset, 4);
  return bytes + entry.name;
}

std::string EndRecord(size_t count, uint32_t directory_size, uint32_t directory_offset,
                      const std::string& comment) {
  std::string bytes;
  PutField(bytes, kEndSignature, 4);
  PutField(bytes, 0, 2);
  PutField(bytes, 0, 2);
  // Written twice, for this disk and for the whole archive; ReadZipDirectoryOf requires the two to
  // be equal. The count must stay below 65535, which is read back as a sign of ZIP64.
  PutField(bytes, static_cast<uint32_t>(count), 2);
  PutField(bytes, static_cast<uint32_t>(count), 2);
  PutField(bytes, directory_size, 4);
  PutField(bytes, directory_offset, 4);
  PutField(bytes, static_cast<uint32_t>(comment.size()), 2);
  return bytes + comment;
}

std::string MovedRecord(const std::string& record, uint32_t local_offset) {
  std::string offset;
  PutField(offset, local_offset, 4);
  // Changes a copy, four bytes for four, so the record keeps its length and the directory its
  // size. The record must reach at least to kCentralOffsetField, or replace throws.
  return std::string(record).replace(kCentralOffsetField, 4, offset);
}
