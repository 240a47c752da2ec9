#include "platform/pkzip/deflated_source.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/common/tool.h"

namespace {

struct Deflated {
  std::vector<char> bytes;
  uint64_t size = 0;  // of the file
  uint32_t crc = 0;   // of the file
  uint64_t read_at = 0;
  uint16_t level_bits = 0;  // the header's note of how hard it was deflated
  zip_error_t error;
};

// libzip asks; the answers describe deflated data of known size and CRC.
zip_int64_t Answer(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* deflated = static_cast<Deflated*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      deflated->read_at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      uint64_t left = deflated->bytes.size() - deflated->read_at;
      uint64_t count = length < left ? length : left;
      std::memcpy(data, deflated->bytes.data() + deflated->read_at, count);
      deflated->read_at += count;
      return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* info = static_cast<zip_stat_t*>(data);
      zip_stat_init(info);
      info->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      info->size = deflated->size;
      info->comp_size = deflated->bytes.size();
      info->comp_method = ZIP_CM_DEFLATE;
      info->crc = deflated->crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = static_cast<zip_file_attributes_t*>(data);
      attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->general_purpose_bit_flags = deflated->level_bits;
      attributes->general_purpose_bit_mask = 0x0006;
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&deflated->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&deflated->error);
      delete deflated;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
      zip_error_set(&deflated->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level,
                             uint64_t memory_limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read " + path + ": " + SystemError());
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot read " + path + ": " + SystemError());
  auto size = static_cast<uint64_t>(info.st_size);
  if (size > memory_limit) {
    close(fd);
    return nullptr;
  }
  const void* file = nullptr;
  if (size > 0) {
    file = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (file == MAP_FAILED) Fail("cannot read " + path + ": " + SystemError());
  }
  close(fd);

  auto* deflated = new Deflated;
  zip_error_init(&deflated->error);
  deflated->size = size;
  deflated->level_bits = level >= 8 ? 0x0002 : level <= 2 ? 0x0004 : 0;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) Fail("out of memory while deflating " + path);
  deflated->bytes.resize(libdeflate_deflate_compress_bound(compressor, size));
  size_t length = libdeflate_deflate_compress(compressor, file, size, deflated->bytes.data(),
                                              deflated->bytes.size());
  libdeflate_free_compressor(compressor);
  deflated->bytes.resize(length);
  deflated->crc = libdeflate_crc32(0, file, size);
  if (size > 0) munmap(const_cast<void*>(file), size);
  if (length == 0) Fail("cannot deflate " + path);

  zip_source_t* source = zip_source_function(zip, Answer, deflated);
  if (source == nullptr) Fail("cannot add " + path + ": " + zip_strerror(zip));
  return source;
}
