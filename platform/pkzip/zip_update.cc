#include "platform/pkzip/zip_update.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "formats/zip_format.h"
#include "host/dos_path.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/path_walk.h"
#include "host/shown_text.h"
#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/pkzip/chunk_deflate.h"
#include "platform/pkzip/chunk_workers.h"
#include "platform/pkzip/level_choice.h"
#include "platform/pkzip/zip_check.h"
#include "toolkit/tool.h"

namespace {

// The header's note of how hard an entry was deflated, as the DOS tool
// marks it: maximum, or fast.
constexpr uint16_t kMaximumFlag = 0x0002;
constexpr uint16_t kFastFlag = 0x0004;
constexpr size_t kCopyBuffer = size_t{1} << 16;
// Sizes and offsets that a ZIP archive without ZIP64 records can hold.
constexpr uint64_t kLargestSize = 0xfffffffe;

// The new archive as it is written, one piece after another.
struct NewArchive {
  int fd = -1;
  uint64_t offset = 0;
  std::string shown_name;  // the real archive, as messages name it
};

ToolError MakeRoom(const NewArchive& out, uint64_t size) {
  if (out.offset + size > kLargestSize) {
    return ToolFailure(out.shown_name +
                       " would grow past 4 GiB, more than pkzip writes; left unchanged");
  }
  return {};
}

ToolError Append(NewArchive& out, const void* data, size_t size) {
  if (ToolError error = MakeRoom(out, size)) return error;
  if (!WriteAll(out.fd, std::string_view(static_cast<const char*>(data), size))) {
    return ToolFailure("cannot write " + out.shown_name + ": " + SystemError() +
                       "; left unchanged");
  }
  out.offset += size;
  return {};
}

ToolError Append(NewArchive& out, const std::string& bytes) {
  return Append(out, bytes.data(), bytes.size());
}

void SetDosTime(time_t when, ZipEntry& entry) {
  tm local;
  localtime_r(&when, &local);
  // DOS dates begin with 1980.
  if (local.tm_year < 80) local = tm{.tm_mday = 1, .tm_year = 80};
  entry.dos_time =
      static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  entry.dos_date =
      static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// Reads exactly size bytes of the file into buffer; a file that changed
// size while it was read would not match the size checked at the start.
ToolError ReadChunk(int fd, uint8_t* buffer, size_t size, const std::string& path) {
  for (size_t got = 0; got < size;) {
    const ssize_t count = read(fd, buffer + got, size - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return ToolFailure("cannot read " + path + ": " + SystemError());
    if (count == 0) return ToolFailure(path + " shrank while it was archived; left unchanged");
    got += static_cast<size_t>(count);
  }
  return {};
}

// Each worker's chunk of input and deflater: a file is read a batch of
// chunks at a time, one a worker, and their pieces written in order.
struct DeflateWorkers {
  size_t parallel = 1;
  size_t chunk_bytes = 0;
  std::vector<ChunkDeflaterPtr> deflaters;
  std::vector<std::unique_ptr<uint8_t[]>> inputs;
};

// The chunks of a file: at the strongest level, where the level comes from
// a budget of the CPUs, as many as it takes to keep them all busy; at the
// others a fixed size, so that the archive is the same on any machine.
size_t ChunkBytesAt(int level, uint64_t file_bytes, size_t parallel) {
  return level == kStrongestDeflateLevel ? ChunkBytesFor(file_bytes, parallel) : kDeflateChunk;
}

// As many workers as the CPUs and memory allow; the largest file's chunks
// are the largest.
ToolError NewDeflateWorkers(int level, uint64_t largest_file, DeflateWorkers& workers) {
  workers.parallel = WorkerCount(DeflaterBytes(level));
  workers.chunk_bytes = static_cast<size_t>(
      std::min<uint64_t>(largest_file, ChunkBytesAt(level, largest_file, workers.parallel)));
  const uint64_t chunks =
      (largest_file + workers.chunk_bytes - 1) / std::max<size_t>(workers.chunk_bytes, 1);
  const size_t count =
      std::max<size_t>(1, static_cast<size_t>(std::min<uint64_t>(chunks, workers.parallel)));
  for (size_t i = 0; i < count; ++i) {
    workers.deflaters.push_back(NewChunkDeflater(level, workers.chunk_bytes));
    if (!workers.deflaters.back()) return ToolFailure("no memory to deflate");
    workers.inputs.emplace_back(new uint8_t[std::max<size_t>(workers.chunk_bytes, 1)]);
  }
  return {};
}

// Writes the file's entry: its header, then its data deflated a chunk at a
// time, then the header again with the CRC and size now known.  pieces gets
// the deflated size of each chunk.
ToolError WriteEntry(NewArchive& out, int fd, const struct stat& info, const std::string& name,
                     const std::string& path, int level, DeflateWorkers& workers,
                     std::vector<uint32_t>& pieces, ZipEntry& entry) {
  if (static_cast<uint64_t>(info.st_size) > kLargestSize) {
    return ToolFailure(path + " is 4 GiB or more, more than pkzip archives");
  }
  entry = ZipEntry{};
  entry.name = name;
  entry.method = kMethodDeflated;
  entry.flags = level >= 8 ? kMaximumFlag : level <= 2 ? kFastFlag : 0;
  entry.size = static_cast<uint32_t>(info.st_size);
  entry.local_offset = static_cast<uint32_t>(out.offset);
  SetDosTime(info.st_mtime, entry);
  if (ToolError error = Append(out, LocalHeader(entry))) return error;
  std::vector<size_t> sizes(workers.deflaters.size());
  std::vector<DeflatedChunk> deflated(workers.deflaters.size());
  // The entry's own chunks: the budget of each is the chunks deflated at
  // once, which a small file may not fill.
  const size_t chunk_bytes =
      std::min(ChunkBytesAt(level, entry.size, workers.parallel), workers.chunk_bytes);
  // The chunks deflated at once, on average over the batches.
  const uint64_t chunks = std::max<uint64_t>(
      1, (uint64_t{entry.size} + chunk_bytes - 1) / std::max<size_t>(chunk_bytes, 1));
  const uint64_t batches = (chunks + workers.deflaters.size() - 1) / workers.deflaters.size();
  const auto parallel = static_cast<size_t>(chunks / batches);
  uint32_t left = entry.size;
  do {
    size_t batch = 0;
    do {
      const size_t size = std::min<size_t>(left, chunk_bytes);
      uint8_t* input = workers.inputs[batch].get();
      if (ToolError error = ReadChunk(fd, input, size, path)) return error;
      entry.crc = libdeflate_crc32(entry.crc, input, size);
      left -= static_cast<uint32_t>(size);
      sizes[batch++] = size;
    } while (left > 0 && batch < sizes.size());
    const bool ends = left == 0;
    RunOnWorkers(batch, batch, [&](size_t i, size_t) {
      deflated[i] = DeflateChunk(*workers.deflaters[i], {workers.inputs[i].get(), sizes[i]},
                                 ends && i + 1 == batch, parallel);
      if (g_deflate_fault_for_tests != nullptr) deflated[i].fault = g_deflate_fault_for_tests(i);
    });
    // Every worker has ended: one reason, the first chunk's that failed.
    for (size_t i = 0; i < batch; ++i) {
      if (!deflated[i].fault.empty()) {
        return ToolFailure("cannot add " + path + ": " + deflated[i].fault + "; " + out.shown_name +
                           " left unchanged");
      }
    }
    for (size_t i = 0; i < batch; ++i) {
      const std::span<const uint8_t> bytes = deflated[i].bytes;
      if (ToolError error = Append(out, bytes.data(), bytes.size())) return error;
      entry.compressed_size += static_cast<uint32_t>(bytes.size());
      pieces.push_back(static_cast<uint32_t>(bytes.size()));
    }
  } while (left > 0);
  uint8_t more;
  if (read(fd, &more, 1) != 0) {
    return ToolFailure(path + " grew while it was archived; left unchanged");
  }
  const std::string header = LocalHeader(entry);
  if (pwrite(out.fd, header.data(), header.size(), entry.local_offset) !=
      static_cast<ssize_t>(header.size())) {
    return ToolFailure("cannot write " + out.shown_name + ": " + SystemError() +
                       "; left unchanged");
  }
  return {};
}

// Copies an entry of the old archive as it is stored, header and data
// descriptor included.
ToolError CarryEntry(NewArchive& out, int old_fd, const ZipDirectory& old, const ZipEntry& entry,
                     ZipEntry& carried) {
  EntrySpan span;
  if (ToolError error = ReadEntrySpan(old_fd, old, entry, out.shown_name, ZipRole::kOld, span)) {
    return error;
  }
  carried = entry;
  carried.local_offset = static_cast<uint32_t>(out.offset);
  carried.record = MovedRecord(entry.record, carried.local_offset);
  if (ToolError error = MakeRoom(out, span.end - entry.local_offset)) return error;
  // The kernel copies within the file system, and shares the blocks where
  // the file system can; reads and writes where it cannot.
  auto in = static_cast<off_t>(entry.local_offset);
  while (static_cast<uint64_t>(in) < span.end) {
    const ssize_t copied =
        copy_file_range(old_fd, &in, out.fd, nullptr, static_cast<size_t>(span.end - in), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    out.offset += static_cast<uint64_t>(copied);
  }
  std::unique_ptr<char[]> buffer;
  for (auto at = static_cast<uint64_t>(in); at < span.end;) {
    if (!buffer) buffer.reset(new char[kCopyBuffer]);
    const size_t size = static_cast<size_t>(std::min<uint64_t>(span.end - at, kCopyBuffer));
    if (ToolError error = ReadInto(old_fd, at, buffer.get(), size, out.shown_name)) return error;
    if (ToolError error = Append(out, buffer.get(), size)) return error;
    at += size;
  }
  return {};
}

}  // namespace

std::string EntryNameOf(const std::string& path) {
  return DosCapitals(BaseNameOf(path));
}

void (*g_after_write_for_tests)(const std::string& new_archive) = nullptr;
std::string (*g_deflate_fault_for_tests)(size_t chunk) = nullptr;

ToolError AddToZip(const std::string& archive, const std::vector<std::string>& files, int level,
                   const std::vector<std::string>& entry_names) {
  ArchiveWork work;
  if (ToolError error = BeginArchiveWork(archive, WorkCopy::kNone, work)) return error;
  std::vector<struct stat> infos(files.size());
  std::vector<int> members(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (ToolError error = OpenMember(work, files[i], infos[i], members[i])) return error;
  }
  ZipDirectory old;
  if (work.existed) {
    if (ToolError error = ReadZipDirectory(work.old_archive, archive, ZipRole::kOld, old)) {
      return error;
    }
  }
  // The new archive's entries in order: the old ones, each replaced where a
  // file of the same DOS name is added, then the new ones.  A DOS name is
  // one file: every other old entry of that name goes, or an unpack that
  // takes the last of them would restore stale data.
  std::vector<PlannedEntry> plan;
  for (size_t i = 0; i < old.entries.size(); ++i) plan.push_back({old.entries[i].name, -1, i});
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = i < entry_names.size() ? entry_names[i] : EntryNameOf(files[i]);
    const auto same_name = [&name](const PlannedEntry& entry) {
      return SameDosName(entry.name, name) || DosNameOf(entry.name) == name;
    };
    size_t at = 0;
    while (at < plan.size() && !same_name(plan[at])) ++at;
    Say((at < plan.size() ? "Updating: " : "  Adding: ") + name);
    if (at == plan.size()) plan.push_back({});
    plan[at] = {name, static_cast<int>(i), 0};
    for (size_t later = plan.size(); later-- > at + 1;) {
      if (plan[later].file < 0 && same_name(plan[later]))
        plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(later));
    }
  }
  NewArchive out{OpenInDirectory(work.work, work.copy_name, O_RDWR | O_CREAT | O_EXCL, 0600), 0,
                 archive};
  if (out.fd < 0) return ToolFailure("cannot write " + work.copy + ": " + SystemError());
  uint64_t largest_file = 0;
  for (const struct stat& info : infos) {
    largest_file = std::max<uint64_t>(largest_file, static_cast<uint64_t>(info.st_size));
  }
  std::vector<ZipEntry> written;
  {
    DeflateWorkers workers;
    if (ToolError error = NewDeflateWorkers(level, largest_file, workers)) return error;
    for (PlannedEntry& planned : plan) {
      ZipEntry& entry = written.emplace_back();
      if (planned.file < 0) {
        const ZipEntry& was = old.entries[planned.old_index];
        if (ToolError error = CarryEntry(out, work.old_archive, old, was, entry)) return error;
        continue;
      }
      const auto i = static_cast<size_t>(planned.file);
      if (ToolError error = WriteEntry(out, members[i], infos[i], planned.name, files[i], level,
                                       workers, planned.pieces, entry)) {
        return error;
      }
      entry.record = CentralRecord(entry);
    }
  }  // the deflaters' memory goes back before the check takes its own
  std::string directory;
  for (const ZipEntry& entry : written) directory += entry.record;
  const auto directory_offset = static_cast<uint32_t>(out.offset);
  if (ToolError error = Append(out, directory)) return error;
  if (ToolError error =
          Append(out, EndRecord(written.size(), static_cast<uint32_t>(directory.size()),
                                directory_offset, old.comment))) {
    return error;
  }
  if (close(out.fd) != 0) {
    return ToolFailure("cannot write " + archive + ": " + SystemError() + "; left unchanged");
  }
  for (const int member : members) close(member);
  if (g_after_write_for_tests != nullptr) g_after_write_for_tests(work.copy);
  if (ToolError error = CheckNewArchive(work, old, plan, written)) return error;
  return CommitArchiveWork(work);
}

ToolError ListZip(const std::string& archive) {
  const int fd = OpenNoFollow(archive, O_RDONLY);
  if (fd < 0) return ToolFailure("cannot open " + archive + ": " + SystemError());
  BlockFromNowOn(fd);
  ZipDirectory directory;
  if (ToolError error = ReadZipDirectory(fd, archive, ZipRole::kOld, directory)) {
    close(fd);
    return error;
  }
  Say("  Length  Method      Size  Date     Time   CRC-32    Name");
  for (const ZipEntry& entry : directory.entries) {
    char line[512];
    std::snprintf(line, sizeof line, "%8u  %-7s %9u  %02u-%02u-%02u %02u:%02u  %08x  %s",
                  entry.size, entry.method == kMethodStored ? "Stored" : "Deflate",
                  entry.compressed_size, entry.dos_date >> 5 & 15u, entry.dos_date & 31u,
                  ((entry.dos_date >> 9) + 80u) % 100u, entry.dos_time >> 11,
                  entry.dos_time >> 5 & 63u, entry.crc, ShownText(entry.name).c_str());
    Say(line);
  }
  close(fd);
  return {};
}
