#include "platform/pkzip/deflated_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>

#include "platform/common/tool.h"

namespace {

constexpr size_t kInputBuffer = 1 << 16;
// zlib's level 9 follows up to 4096 earlier matches at each byte, which on
// a user file of padded records takes as long as the DOS-compatible peer at
// its strongest; 3072 keeps clearly ahead of it and still deflates smaller.
constexpr int kStrongestChain = 3072;
constexpr int kStrongestLevel = 9;

struct Deflated {
  std::string path;
  int fd = -1;
  uint64_t size = 0;  // of the file, as it was opened
  int level = 9;
  uint16_t level_bits = 0;  // the header's note of how hard it was deflated
  ReadSums* sums = nullptr;
  z_stream stream{};
  bool deflating = false;
  bool at_end = false;    // of the file
  bool finished = false;  // of the deflated data
  uint64_t deflated_size = 0;
  std::unique_ptr<Bytef[]> input{new Bytef[kInputBuffer]};
  zip_error_t error;
};

void EndDeflate(Deflated& deflated) {
  if (deflated.deflating) deflateEnd(&deflated.stream);
  deflated.deflating = false;
}

zip_int64_t Failure(Deflated& deflated, int zip_error, int system_error) {
  zip_error_set(&deflated.error, zip_error, system_error);
  return -1;
}

zip_int64_t Open(Deflated& deflated) {
  EndDeflate(deflated);
  deflated.stream = z_stream{};
  // A raw deflate stream, as ZIP stores it, with zlib's largest window and
  // state.
  if (deflateInit2(&deflated.stream, deflated.level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Failure(deflated, ZIP_ER_MEMORY, 0);
  }
  deflated.deflating = true;
  // zlib's own figures for level 9 but the chain: good, lazy, nice, chain.
  if (deflated.level == kStrongestLevel &&
      deflateTune(&deflated.stream, 32, 258, 258, kStrongestChain) != Z_OK) {
    return Failure(deflated, ZIP_ER_INTERNAL, 0);
  }
  if (lseek(deflated.fd, 0, SEEK_SET) != 0) return Failure(deflated, ZIP_ER_SEEK, errno);
  *deflated.sums = ReadSums{};
  deflated.at_end = false;
  deflated.finished = false;
  deflated.deflated_size = 0;
  return 0;
}

zip_int64_t ReadInput(Deflated& deflated) {
  ssize_t got;
  while ((got = read(deflated.fd, deflated.input.get(), kInputBuffer)) < 0 && errno == EINTR) {
  }
  if (got < 0) return Failure(deflated, ZIP_ER_READ, errno);
  const auto count = static_cast<uInt>(got);
  deflated.sums->crc =
      static_cast<uint32_t>(crc32(deflated.sums->crc, deflated.input.get(), count));
  deflated.sums->size += count;
  deflated.stream.next_in = deflated.input.get();
  deflated.stream.avail_in = count;
  deflated.at_end = count == 0;
  // A file that changed size while it was read would not match the size
  // the entry's header was planned for.
  if (deflated.sums->size > deflated.size ||
      (deflated.at_end && deflated.sums->size != deflated.size)) {
    return Failure(deflated, ZIP_ER_CHANGED, 0);
  }
  return 0;
}

zip_int64_t Read(Deflated& deflated, void* data, zip_uint64_t length) {
  const uInt wanted = length < (1u << 30) ? static_cast<uInt>(length) : (1u << 30);
  deflated.stream.next_out = static_cast<Bytef*>(data);
  deflated.stream.avail_out = wanted;
  while (deflated.stream.avail_out > 0 && !deflated.finished) {
    if (deflated.stream.avail_in == 0 && !deflated.at_end && ReadInput(deflated) < 0) return -1;
    const int result = deflate(&deflated.stream, deflated.at_end ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      deflated.finished = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return Failure(deflated, ZIP_ER_INTERNAL, 0);
    }
  }
  const zip_uint64_t produced = wanted - deflated.stream.avail_out;
  deflated.deflated_size += produced;
  return static_cast<zip_int64_t>(produced);
}

// libzip asks before it reads and again after: the CRC and compressed size
// are known only once the file has been deflated to its end.
zip_int64_t Stat(const Deflated& deflated, void* data) {
  auto* info = static_cast<zip_stat_t*>(data);
  zip_stat_init(info);
  info->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
  info->size = deflated.size;
  info->comp_method = ZIP_CM_DEFLATE;
  if (deflated.finished) {
    info->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    info->comp_size = deflated.deflated_size;
    info->crc = deflated.sums->crc;
  }
  return sizeof(zip_stat_t);
}

zip_int64_t Answer(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& deflated = *static_cast<Deflated*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return Open(deflated);
    case ZIP_SOURCE_READ:
      return Read(deflated, data, length);
    case ZIP_SOURCE_CLOSE:
      EndDeflate(deflated);
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(deflated, data);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = static_cast<zip_file_attributes_t*>(data);
      attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->general_purpose_bit_flags = deflated.level_bits;
      attributes->general_purpose_bit_mask = 0x0006;
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&deflated.error, data, length);
    case ZIP_SOURCE_FREE:
      EndDeflate(deflated);
      close(deflated.fd);
      zip_error_fini(&deflated.error);
      delete &deflated;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
      return Failure(deflated, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* DeflatedSource(zip_t* zip, const std::string& path, int level, ReadSums& sums) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read " + path + ": " + SystemError());
  struct stat info;
  if (fstat(fd, &info) != 0) Fail("cannot read " + path + ": " + SystemError());
  auto* deflated = new Deflated;
  deflated->path = path;
  deflated->fd = fd;
  deflated->size = static_cast<uint64_t>(info.st_size);
  deflated->level = level;
  deflated->level_bits = static_cast<uint16_t>(level >= 8 ? 0x0002 : level <= 2 ? 0x0004 : 0);
  deflated->sums = &sums;
  zip_error_init(&deflated->error);
  zip_source_t* source = zip_source_function(zip, Answer, deflated);
  if (source == nullptr) Fail("cannot add " + path + ": " + zip_strerror(zip));
  return source;
}
