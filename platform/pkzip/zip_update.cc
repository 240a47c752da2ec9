#include "platform/pkzip/zip_update.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <map>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/tool.h"
#include "platform/pkzip/archive_source.h"
#include "platform/pkzip/deflated_source.h"
#include "platform/pkzip/zip_check.h"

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

void (*g_after_write_for_tests)(const std::string& new_archive) = nullptr;

void AddToZip(const std::string& archive, const std::vector<std::string>& files, int level) {
  ArchiveWork work = BeginArchiveWork(archive, true);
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
  // Filled in as libzip reads the files, while it writes the new archive.
  std::vector<ReadSums> sums(files.size());
  std::map<zip_uint64_t, size_t> file_at;  // a name given twice: the last one's
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = EntryNameOf(files[i]);
    zip_source_t* source = DeflatedSource(zip, placed[i], level, sums[i]);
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
    // Already deflated data is only copied: the method is the one it has;
    // the source marks the level in the header as the DOS tool marks it.
    if (zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(zip, at, infos[i].st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_DOS, kDosArchiveAttribute) != 0) {
      Fail("cannot store " + name + ": " + zip_strerror(zip));
    }
    file_at[at] = i;
  }
  if (zip_close(zip) != 0) {
    std::string reason = zip_strerror(zip);
    zip_discard(zip);
    Fail("cannot write " + archive + ": " + reason + "; left unchanged");
  }
  const std::string new_copy = NewArchivePath(work.copy);
  if (g_after_write_for_tests != nullptr) g_after_write_for_tests(new_copy);
  WrittenEntries written;
  for (const auto& [at, i] : file_at) written[at] = {EntryNameOf(files[i]), sums[i]};
  CheckNewArchive(work.existed ? work.copy : "", new_copy, expected_count, written, archive);
  const std::string new_name = NewArchivePath(work.copy_name);
  if (renameat(work.work, new_name.c_str(), work.work, work.copy_name.c_str()) != 0) {
    Fail("cannot replace " + archive + ": " + SystemError());
  }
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
