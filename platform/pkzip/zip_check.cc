#include "platform/pkzip/zip_check.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "platform/common/tool.h"

namespace {

constexpr size_t kBuffer = 1 << 16;

[[noreturn]] void FailCheck(const std::string& shown_name, const char* entry,
                            const std::string& reason) {
  Fail("the new " + shown_name + " failed its check (" + entry + "): " + reason +
       "; left unchanged");
}

zip_t* OpenChecked(const std::string& path, const std::string& what) {
  int code = 0;
  // Consistency checks compare every local header with its directory record.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip != nullptr) return zip;
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Fail(what + " cannot be read back: " + zip_error_strerror(&error) + "; left unchanged");
}

zip_stat_t StatOf(zip_t* zip, zip_uint64_t index, const std::string& what) {
  zip_stat_t info;
  if (zip_stat_index(zip, index, 0, &info) != 0) {
    Fail(what + " cannot be read back: " + zip_strerror(zip) + "; left unchanged");
  }
  return info;
}

zip_file_t* OpenEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags, const std::string& what) {
  zip_file_t* entry = zip_fopen_index(zip, index, flags);
  if (entry == nullptr) {
    Fail(what + " cannot be read back: " + zip_strerror(zip) + "; left unchanged");
  }
  return entry;
}

// Fills the buffer unless the entry ends first; returns how much it read.
size_t ReadFull(zip_file_t* entry, char* buffer, const std::string& shown_name, const char* name) {
  size_t done = 0;
  while (done < kBuffer) {
    const zip_int64_t got = zip_fread(entry, buffer + done, kBuffer - done);
    if (got < 0) FailCheck(shown_name, name, zip_file_strerror(entry));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Inflated as it is read, by libzip, which also compares the stored CRC.
void CheckWritten(zip_t* zip, zip_uint64_t index, const WrittenEntry& wrote,
                  const std::string& shown_name) {
  const zip_stat_t info = StatOf(zip, index, "the new " + shown_name);
  if (wrote.name != info.name) FailCheck(shown_name, info.name, "it should be " + wrote.name);
  const ReadSums& sums = wrote.sums;
  if (info.size != sums.size || info.crc != sums.crc) {
    FailCheck(shown_name, info.name, "its size or CRC is not the file's");
  }
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  zip_file_t* entry = OpenEntry(zip, index, 0, "the new " + shown_name);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  for (size_t got; (got = ReadFull(entry, buffer.get(), shown_name, info.name)) > 0;) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(got));
    size += got;
  }
  zip_fclose(entry);
  if (size != sums.size || crc != sums.crc) {
    FailCheck(shown_name, info.name, "it does not inflate to the file's bytes");
  }
}

bool SameExtraFields(zip_t* old_zip, zip_t* new_zip, zip_uint64_t index, zip_flags_t where) {
  const zip_int16_t count = zip_file_extra_fields_count(old_zip, index, where);
  if (count < 0 || count != zip_file_extra_fields_count(new_zip, index, where)) return false;
  for (zip_uint16_t i = 0; i < static_cast<zip_uint16_t>(count); ++i) {
    zip_uint16_t old_id = 0, old_length = 0, new_id = 0, new_length = 0;
    const zip_uint8_t* old_data =
        zip_file_extra_field_get(old_zip, index, i, &old_id, &old_length, where);
    const zip_uint8_t* new_data =
        zip_file_extra_field_get(new_zip, index, i, &new_id, &new_length, where);
    if (old_data == nullptr || new_data == nullptr || old_id != new_id ||
        old_length != new_length || std::memcmp(old_data, new_data, old_length) != 0) {
      return false;
    }
  }
  return true;
}

// What the directory record and the local header say of the entry.
bool SameRecords(zip_t* old_zip, zip_t* new_zip, zip_uint64_t index, const zip_stat_t& old_info,
                 const zip_stat_t& new_info) {
  if (old_info.valid != new_info.valid || std::strcmp(old_info.name, new_info.name) != 0 ||
      old_info.size != new_info.size || old_info.comp_size != new_info.comp_size ||
      old_info.crc != new_info.crc || old_info.mtime != new_info.mtime ||
      old_info.comp_method != new_info.comp_method ||
      old_info.encryption_method != new_info.encryption_method) {
    return false;
  }
  zip_uint8_t old_system = 0, new_system = 0;
  zip_uint32_t old_attributes = 0, new_attributes = 0;
  if (zip_file_get_external_attributes(old_zip, index, 0, &old_system, &old_attributes) != 0 ||
      zip_file_get_external_attributes(new_zip, index, 0, &new_system, &new_attributes) != 0 ||
      old_system != new_system || old_attributes != new_attributes) {
    return false;
  }
  zip_uint32_t old_length = 0, new_length = 0;
  const char* old_comment = zip_file_get_comment(old_zip, index, &old_length, ZIP_FL_ENC_RAW);
  const char* new_comment = zip_file_get_comment(new_zip, index, &new_length, ZIP_FL_ENC_RAW);
  if (old_length != new_length ||
      (old_length > 0 && std::memcmp(old_comment, new_comment, old_length) != 0)) {
    return false;
  }
  return SameExtraFields(old_zip, new_zip, index, ZIP_FL_CENTRAL) &&
         SameExtraFields(old_zip, new_zip, index, ZIP_FL_LOCAL);
}

// The entry as it is stored, compressed and encrypted alike, byte for byte.
void CheckCarried(zip_t* old_zip, zip_t* new_zip, zip_uint64_t index,
                  const std::string& shown_name) {
  const zip_stat_t old_info = StatOf(old_zip, index, shown_name);
  const zip_stat_t new_info = StatOf(new_zip, index, "the new " + shown_name);
  if (!SameRecords(old_zip, new_zip, index, old_info, new_info)) {
    FailCheck(shown_name, new_info.name, "its record is not the old archive's");
  }
  std::unique_ptr<char[]> old_bytes(new char[kBuffer]);
  std::unique_ptr<char[]> new_bytes(new char[kBuffer]);
  zip_file_t* old_entry = OpenEntry(old_zip, index, ZIP_FL_ENCRYPTED, shown_name);
  zip_file_t* new_entry = OpenEntry(new_zip, index, ZIP_FL_ENCRYPTED, "the new " + shown_name);
  for (;;) {
    const size_t old_got = ReadFull(old_entry, old_bytes.get(), shown_name, old_info.name);
    const size_t new_got = ReadFull(new_entry, new_bytes.get(), shown_name, new_info.name);
    if (old_got != new_got || std::memcmp(old_bytes.get(), new_bytes.get(), old_got) != 0) {
      FailCheck(shown_name, new_info.name, "its stored bytes are not the old archive's");
    }
    if (old_got == 0) break;
  }
  zip_fclose(old_entry);
  zip_fclose(new_entry);
}

}  // namespace

void CheckNewArchive(const std::string& old_path, const std::string& new_path,
                     zip_int64_t expected_count, const WrittenEntries& written,
                     const std::string& shown_name) {
  zip_t* new_zip = OpenChecked(new_path, "the new " + shown_name);
  zip_t* old_zip = old_path.empty() ? nullptr : OpenChecked(old_path, shown_name);
  const zip_int64_t count = zip_get_num_entries(new_zip, 0);
  const zip_int64_t old_count = old_zip == nullptr ? 0 : zip_get_num_entries(old_zip, 0);
  if (count != expected_count) Fail("the new " + shown_name + " lost entries; left unchanged");
  for (zip_int64_t at = 0; at < count; ++at) {
    const auto index = static_cast<zip_uint64_t>(at);
    const auto wrote = written.find(index);
    if (wrote != written.end()) {
      CheckWritten(new_zip, index, wrote->second, shown_name);
    } else if (at < old_count) {
      CheckCarried(old_zip, new_zip, index, shown_name);
    } else {
      Fail("the new " + shown_name + " holds an entry nobody wrote; left unchanged");
    }
  }
  if (old_zip != nullptr) zip_discard(old_zip);
  zip_discard(new_zip);
}
