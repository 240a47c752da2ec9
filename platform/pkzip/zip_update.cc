#include "platform/pkzip/zip_update.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <map>
#include <memory>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/tool.h"
#include "platform/pkzip/archive_source.h"
#include "platform/pkzip/deflated_source.h"

namespace {

// The DOS "archive" attribute, as DOS sets it on every file it writes.
constexpr zip_uint32_t kDosArchiveAttribute = 0x20;

[[noreturn]] void FailOpen(zip_error_t& error, const std::string& shown_name) {
  const int code = zip_error_code_zip(&error);
  if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) Fail(shown_name + " is not a ZIP archive");
  Fail("cannot open " + shown_name + ": " + zip_error_strerror(&error));
}

zip_t* OpenZip(const std::string& path, int flags, const std::string& shown_name) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), flags, &code);
  if (zip != nullptr) return zip;
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  FailOpen(error, shown_name);
}

// Opened to be rewritten, through a source that names the new archive itself.
zip_t* OpenZipForUpdate(const std::string& path, int flags, const std::string& shown_name) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = ArchiveFileSource(path, &error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, flags, &error);
  if (zip != nullptr) return zip;
  if (source != nullptr) zip_source_free(source);
  FailOpen(error, shown_name);
}

[[noreturn]] void FailCheck(const std::string& shown_name, const zip_stat_t& info,
                            const std::string& reason) {
  Fail("the new " + shown_name + " failed its check (" + info.name + "): " + reason +
       "; left unchanged");
}

zip_file_t* OpenEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags,
                      const std::string& shown_name) {
  zip_file_t* entry = zip_fopen_index(zip, index, flags);
  if (entry == nullptr) {
    Fail("the new " + shown_name + " cannot be read back: " + zip_strerror(zip));
  }
  return entry;
}

// Whether libdeflate can check the entry from its stored bytes in memory.
bool ChecksInOnePiece(const zip_stat_t& info, uint64_t memory_limit) {
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                              ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  return (info.valid & needed) == needed && info.encryption_method == ZIP_EM_NONE &&
         (info.comp_method == ZIP_CM_DEFLATE || info.comp_method == ZIP_CM_STORE) &&
         info.size <= memory_limit && info.comp_size <= memory_limit;
}

// The stored bytes inflated by libdeflate, several times faster than
// libzip's zlib, and compared with the CRC here.
zip_uint64_t ReadBackInOnePiece(zip_t* zip, zip_uint64_t index, const zip_stat_t& info,
                                const std::string& shown_name) {
  std::unique_ptr<char[]> stored(new char[info.comp_size + 1]);
  zip_file_t* entry = OpenEntry(zip, index, ZIP_FL_COMPRESSED, shown_name);
  for (zip_uint64_t done = 0; done < info.comp_size;) {
    zip_int64_t got = zip_fread(entry, stored.get() + done, info.comp_size - done);
    if (got < 0) FailCheck(shown_name, info, zip_file_strerror(entry));
    if (got == 0) FailCheck(shown_name, info, "the entry ends early");
    done += static_cast<zip_uint64_t>(got);
  }
  zip_fclose(entry);

  const char* data = stored.get();
  std::unique_ptr<char[]> inflated;
  size_t size = info.comp_size;
  if (info.comp_method == ZIP_CM_DEFLATE) {
    inflated.reset(new char[info.size + 1]);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) Fail("out of memory while checking " + shown_name);
    const libdeflate_result result = libdeflate_deflate_decompress(
        decompressor, stored.get(), info.comp_size, inflated.get(), info.size, &size);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS) FailCheck(shown_name, info, "Compression error");
    data = inflated.get();
  }
  if (libdeflate_crc32(0, data, size) != info.crc) FailCheck(shown_name, info, "CRC error");
  return size;
}

// Reads the entry to its end through libzip, which compares the CRC there.
zip_uint64_t ReadBackStreaming(zip_t* zip, zip_uint64_t index, const zip_stat_t& info,
                               const std::string& shown_name) {
  static char buffer[1 << 16];
  zip_file_t* entry = OpenEntry(zip, index, 0, shown_name);
  zip_uint64_t total = 0;
  for (zip_int64_t got; (got = zip_fread(entry, buffer, sizeof buffer)) != 0; total += got) {
    if (got < 0) FailCheck(shown_name, info, zip_file_strerror(entry));
  }
  zip_fclose(entry);
  return total;
}

// Reads every entry back against its CRC; entries up to memory_limit bytes
// in one piece, larger ones as they are read, so that memory stays bounded.
void CheckEveryEntry(const std::string& path, const std::string& shown_name,
                     const std::map<std::string, zip_uint64_t>& expected_sizes,
                     zip_int64_t expected_count, uint64_t memory_limit) {
  zip_t* zip = OpenZip(path, ZIP_RDONLY | ZIP_CHECKCONS, shown_name);
  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count != expected_count) Fail("the new " + shown_name + " lost entries; left unchanged");
  for (zip_int64_t index = 0; index < count; ++index) {
    auto i = static_cast<zip_uint64_t>(index);
    zip_stat_t info;
    if (zip_stat_index(zip, i, 0, &info) != 0) {
      Fail("the new " + shown_name + " cannot be read back: " + zip_strerror(zip));
    }
    const zip_uint64_t total = ChecksInOnePiece(info, memory_limit)
                                   ? ReadBackInOnePiece(zip, i, info, shown_name)
                                   : ReadBackStreaming(zip, i, info, shown_name);
    auto wanted = expected_sizes.find(info.name);
    if (total != info.size || (wanted != expected_sizes.end() && wanted->second != total)) {
      Fail("the new " + shown_name + " holds a wrong " + info.name + "; left unchanged");
    }
  }
  zip_discard(zip);
}

std::string DosDateTime(time_t when) {
  tm local;
  localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

std::string EntryNameOf(const std::string& path) {
  std::string name = BaseNameOf(path);
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

void AddToZip(const std::string& archive, const std::vector<std::string>& files, int level,
              uint64_t in_memory_limit) {
  ArchiveWork work = BeginArchiveWork(archive);
  // Each file is read from a name in the private directory, where nobody
  // else can put anything in its place.
  std::vector<struct stat> infos(files.size());
  std::vector<std::string> placed;
  for (size_t i = 0; i < files.size(); ++i) {
    const int member = OpenMember(work, files[i], infos[i]);
    placed.push_back("members/" + std::to_string(i));
    PlaceMember(work, member, placed.back());
    close(member);
    placed.back() = WorkPath(work, placed.back());
  }
  zip_t* zip =
      OpenZipForUpdate(work.copy, ZIP_CREATE | (work.existed ? ZIP_CHECKCONS : 0), archive);
  zip_int64_t expected_count = zip_get_num_entries(zip, 0);
  std::map<std::string, zip_uint64_t> expected_sizes;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = EntryNameOf(files[i]);
    zip_source_t* source = DeflatedSource(zip, placed[i], level, in_memory_limit);
    if (source == nullptr) source = zip_source_file(zip, placed[i].c_str(), 0, -1);
    if (source == nullptr) Fail("cannot read " + files[i] + ": " + zip_strerror(zip));
    zip_int64_t found = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
    zip_int64_t index = found;
    if (found >= 0) {
      Say("Updating: " + name);
      auto at = static_cast<zip_uint64_t>(found);
      if (zip_file_replace(zip, at, source, 0) != 0 ||
          zip_file_rename(zip, at, name.c_str(), 0) != 0) {
        Fail("cannot replace " + name + ": " + zip_strerror(zip));
      }
    } else {
      Say("  Adding: " + name);
      index = zip_file_add(zip, name.c_str(), source, 0);
      if (index < 0) Fail("cannot add " + name + ": " + zip_strerror(zip));
      ++expected_count;
    }
    auto at = static_cast<zip_uint64_t>(index);
    // Already deflated data is only copied: the method is the one it has,
    // and the level marks the entry as the DOS tool marks it.
    if (zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0 ||
        zip_file_set_mtime(zip, at, infos[i].st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_DOS, kDosArchiveAttribute) != 0) {
      Fail("cannot store " + name + ": " + zip_strerror(zip));
    }
    expected_sizes[name] = static_cast<zip_uint64_t>(infos[i].st_size);
  }
  if (zip_close(zip) != 0) {
    std::string reason = zip_strerror(zip);
    zip_discard(zip);
    Fail("cannot write " + archive + ": " + reason + "; left unchanged");
  }
  CheckEveryEntry(work.copy, archive, expected_sizes, expected_count, in_memory_limit);
  CommitArchiveWork(work);
}

void ListZip(const std::string& archive) {
  zip_t* zip = OpenZip(archive, ZIP_RDONLY, archive);
  Say("  Length  Method      Size  Date     Time   CRC-32    Name");
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t info;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &info) != 0) continue;
    char line[512];
    std::snprintf(line, sizeof line, "%8llu  %-7s %9llu  %s  %08x  %s",
                  static_cast<unsigned long long>(info.size),
                  info.comp_method == ZIP_CM_STORE ? "Stored" : "Deflate",
                  static_cast<unsigned long long>(info.comp_size), DosDateTime(info.mtime).c_str(),
                  info.crc, info.name);
    Say(line);
  }
  zip_discard(zip);
}
