/*
 * Answers libzip's source commands with plain file calls: Answer receives each command and works
 * on the one ArchiveFile that ArchiveFileSource made for the source. The old archive and the new
 * one have separate descriptors and offsets, so reading one does not move the place in the other.
 * A failing step leaves its cause in the shared error and returns -1, and ZIP_SOURCE_ERROR hands
 * that cause over. Committing closes the new archive under its own name, while rolling back
 * deletes it.
 */
#include "platform/pkzip/archive_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct ArchiveFile {
  std::string path;
  std::string new_path;
  int fd = -1;  // the archive, while libzip reads it
  uint64_t size = 0;
  uint64_t offset = 0;
  int new_fd = -1;  // the new archive, while libzip writes it
  uint64_t new_offset = 0;
  zip_error_t error;
};

zip_int64_t Failure(ArchiveFile& file, int zip_error, int system_error) {
  zip_error_set(&file.error, zip_error, system_error);
  return -1;
}

// Sets the descriptor to -1 so that ZIP_SOURCE_FREE, coming after a close, does not close the same
// number again when another file may hold it.
void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

zip_int64_t Open(ArchiveFile& file) {
  file.fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0) {
    // Kept before Close, which may overwrite errno.
    const int failure = errno;
    Close(file.fd);
    return Failure(file, ZIP_ER_OPEN, failure);
  }
  file.size = static_cast<uint64_t>(info.st_size);
  file.offset = 0;
  return 0;
}

zip_int64_t Stat(ArchiveFile& file, void* data) {
  struct stat info;
  // A read error of ENOENT is how libzip learns that the archive is new.
  if (stat(file.path.c_str(), &info) != 0) return Failure(file, ZIP_ER_READ, errno);
  auto* answer = static_cast<zip_stat_t*>(data);
  zip_stat_init(answer);
  // These describe the archive file as a plain run of bytes, hence stored and unencrypted,
  // whatever its entries use.
  answer->valid =
      ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  answer->size = static_cast<zip_uint64_t>(info.st_size);
  answer->mtime = info.st_mtime;
  answer->comp_method = ZIP_CM_STORE;
  answer->encryption_method = ZIP_EM_NONE;
  return sizeof(zip_stat_t);
}

zip_int64_t Read(ArchiveFile& file, void* data, zip_uint64_t length) {
  ssize_t got;
  // pread leaves the descriptor's own position alone, so file.offset is the only record of the
  // place. At the end of the file it gives 0, which libzip takes as the end.
  while ((got = pread(file.fd, data, length, static_cast<off_t>(file.offset))) < 0 &&
         errno == EINTR) {
  }
  if (got < 0) return Failure(file, ZIP_ER_READ, errno);
  file.offset += static_cast<uint64_t>(got);
  return got;
}

zip_int64_t Write(ArchiveFile& file, const void* data, zip_uint64_t length) {
  const auto* bytes = static_cast<const char*>(data);
  // pwrite may take only a part: if it takes 60 of 100 bytes, the next turn writes the other 40
  // from bytes + 60.
  for (zip_uint64_t done = 0; done < length;) {
    const ssize_t put =
        pwrite(file.new_fd, bytes + done, length - done, static_cast<off_t>(file.new_offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Failure(file, ZIP_ER_WRITE, errno);
    done += static_cast<zip_uint64_t>(put);
    file.new_offset += static_cast<uint64_t>(put);
  }
  return static_cast<zip_int64_t>(length);
}

zip_int64_t SeekWrite(ArchiveFile& file, void* data, zip_uint64_t length) {
  struct stat info;
  if (fstat(file.new_fd, &info) != 0) return Failure(file, ZIP_ER_SEEK, errno);
  // The size is asked for anew because the new archive grows with each write, and a seek from its
  // end must count from the present end.
  const zip_int64_t at = zip_source_seek_compute_offset(
      file.new_offset, static_cast<zip_uint64_t>(info.st_size), data, length, &file.error);
  if (at < 0) return -1;
  file.new_offset = static_cast<uint64_t>(at);
  return 0;
}

zip_int64_t CommitWrite(ArchiveFile& file) {
  const int closed = close(file.new_fd);
  // Linux gives up the descriptor even when close reports an error, so it is forgotten before the
  // result is looked at.
  file.new_fd = -1;
  if (closed != 0) return Failure(file, ZIP_ER_WRITE, errno);
  return 0;
}

zip_int64_t Answer(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  ArchiveFile& file = *static_cast<ArchiveFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return Open(file);
    case ZIP_SOURCE_READ:
      return Read(file, data, length);
    case ZIP_SOURCE_CLOSE:
      Close(file.fd);
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(file, data);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at =
          zip_source_seek_compute_offset(file.offset, file.size, data, length, &file.error);
      // The helper has already put the reason in file.error, and the offset stays where it was.
      if (at < 0) return -1;
      file.offset = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file.offset);
    case ZIP_SOURCE_BEGIN_WRITE:
      // O_TRUNC empties a file left under this name, so no old bytes can trail a shorter new
      // archive.
      file.new_fd = open(file.new_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (file.new_fd < 0) return Failure(file, ZIP_ER_TMPOPEN, errno);
      file.new_offset = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      return Write(file, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return SeekWrite(file, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(file.new_offset);
    case ZIP_SOURCE_COMMIT_WRITE:
      return CommitWrite(file);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      Close(file.new_fd);
      unlink(file.new_path.c_str());
      return 0;
    case ZIP_SOURCE_REMOVE:
      // An archive that is already gone counts as removed.
      if (unlink(file.path.c_str()) != 0 && errno != ENOENT) {
        return Failure(file, ZIP_ER_REMOVE, errno);
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file.error, data, length);
    case ZIP_SOURCE_FREE:
      Close(file.fd);
      Close(file.new_fd);
      zip_error_fini(&file.error);
      delete &file;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the variable argument list; a command added to the switch must be listed
      // before it.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      return Failure(file, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

std::string NewArchivePath(const std::string& path) {
  return path + ".new";
}

zip_source_t* ArchiveFileSource(const std::string& path, zip_error_t* error) {
  auto* file = new ArchiveFile;
  file->path = path;
  file->new_path = NewArchivePath(path);
  zip_error_init(&file->error);
  zip_source_t* source = zip_source_function_create(Answer, file, error);
  // Without a source no ZIP_SOURCE_FREE will come, so the state is freed here; otherwise it
  // belongs to the source.
  if (source == nullptr) {
    zip_error_fini(&file->error);
    delete file;
  }
  return source;
}
