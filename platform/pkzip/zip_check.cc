#include "platform/pkzip/zip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr size_t kBuffer = size_t{1} << 16;

[[noreturn]] void FailCheck(const std::string& shown_name, const std::string& entry,
                            const std::string& reason) {
  Fail("the new " + shown_name + " failed its check (" + entry + "): " + reason +
       "; left unchanged");
}

// Reads size bytes at offset through the buffer, a piece at a time.
template <typename Use>
void ReadPieces(int fd, uint64_t offset, uint64_t size, char* buffer, const std::string& what,
                Use use) {
  while (size > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, kBuffer));
    ReadInto(fd, offset, buffer, piece, what);
    use(piece);
    offset += piece;
    size -= piece;
  }
}

// Inflated as it is read: the stream must end exactly with the stored bytes.
void CheckWritten(int fd, const ZipEntry& stored, const EntrySpan& span, const ZipEntry& wrote,
                  const std::string& shown_name) {
  if (stored.name != wrote.name) FailCheck(shown_name, stored.name, "it should be " + wrote.name);
  if (stored.record != wrote.record ||
      ReadAt(fd, stored.local_offset, span.data - stored.local_offset, "the new " + shown_name) !=
          LocalHeader(wrote)) {
    FailCheck(shown_name, stored.name, "its header or record is not as written");
  }
  z_stream inflater{};
  if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) Fail("no memory to check " + shown_name);
  std::unique_ptr<char[]> input(new char[kBuffer]);
  std::unique_ptr<Bytef[]> output(new Bytef[kBuffer]);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  int result = Z_OK;
  ReadPieces(fd, span.data, stored.compressed_size, input.get(), "the new " + shown_name,
             [&](size_t piece) {
               inflater.next_in = reinterpret_cast<Bytef*>(input.get());
               inflater.avail_in = static_cast<uInt>(piece);
               while (result == Z_OK && (inflater.avail_in > 0 || inflater.avail_out == 0)) {
                 inflater.next_out = output.get();
                 inflater.avail_out = kBuffer;
                 result = inflate(&inflater, Z_NO_FLUSH);
                 // No progress: the output was full just as the piece ran out.
                 if (result == Z_BUF_ERROR) result = Z_OK;
                 const size_t made = kBuffer - inflater.avail_out;
                 crc = crc32(crc, output.get(), static_cast<uInt>(made));
                 size += made;
               }
               if (result == Z_STREAM_END && inflater.avail_in > 0) result = Z_DATA_ERROR;
             });
  inflateEnd(&inflater);
  if (result != Z_STREAM_END || size != wrote.size || crc != wrote.crc) {
    FailCheck(shown_name, stored.name, "it does not inflate to the file's bytes");
  }
}

// The entry as it is stored, header, data and descriptor, byte for byte.
void CheckCarried(int new_fd, const ZipEntry& stored, const EntrySpan& span, int old_fd,
                  const ZipDirectory& old, const ZipEntry& was, const std::string& shown_name) {
  if (stored.record != MovedRecord(was.record, stored.local_offset)) {
    FailCheck(shown_name, stored.name, "its record is not the old archive's");
  }
  const EntrySpan old_span = ReadEntrySpan(old_fd, old, was, shown_name, ZipRole::kOld);
  const uint64_t length = span.end - stored.local_offset;
  if (length != old_span.end - was.local_offset) {
    FailCheck(shown_name, stored.name, "its stored bytes are not the old archive's");
  }
  std::unique_ptr<char[]> buffer(new char[kBuffer]), before(new char[kBuffer]);
  uint64_t done = 0;
  ReadPieces(new_fd, stored.local_offset, length, buffer.get(), "the new " + shown_name,
             [&](size_t piece) {
               ReadInto(old_fd, was.local_offset + done, before.get(), piece, shown_name);
               if (std::memcmp(before.get(), buffer.get(), piece) != 0) {
                 FailCheck(shown_name, stored.name, "its stored bytes are not the old archive's");
               }
               done += piece;
             });
}

}  // namespace

void CheckNewArchive(const ArchiveWork& work, const ZipDirectory& old,
                     const std::vector<PlannedEntry>& plan, const std::vector<ZipEntry>& written) {
  const std::string& shown_name = work.archive;
  const int fd = OpenInDirectory(work.work, work.copy_name, O_RDONLY);
  if (fd < 0) Fail("the new " + shown_name + " cannot be read back: " + SystemError());
  const ZipDirectory now = ReadZipDirectory(fd, shown_name, ZipRole::kNew);
  if (now.entries.size() != plan.size() || now.comment != old.comment) {
    Fail("the new " + shown_name + " lost entries; left unchanged");
  }
  uint64_t next = 0;  // entries follow each other as they were written
  for (size_t i = 0; i < plan.size(); ++i) {
    const ZipEntry& stored = now.entries[i];
    const EntrySpan span = ReadEntrySpan(fd, now, stored, shown_name, ZipRole::kNew);
    if (stored.local_offset != next) FailCheck(shown_name, stored.name, "it is out of place");
    next = span.end;
    if (plan[i].file >= 0) {
      CheckWritten(fd, stored, span, written[i], shown_name);
    } else {
      CheckCarried(fd, stored, span, work.old_archive, old, old.entries[plan[i].old_index],
                   shown_name);
    }
  }
  if (next != now.offset)
    Fail("the new " + shown_name + " holds bytes nobody wrote; left unchanged");
  close(fd);
}
