// The passthrough half of the tests' durable file system: each operation
// carried out on the directory underneath, counted, and failed where a test
// asked for it; syncs handed to the durable state.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "tests/faults/durable_fs.h"

namespace {

// The context belongs to the request being served, so this works only inside a handler. The
// pointer is the one given to fuse_new, which Init hands on.
DurableFs& Fs() {
  return *static_cast<DurableFs*>(fuse_get_context()->private_data);
}

// The mounted-over directory is reached through the descriptor opened
// before the mount, by names relative to it.  A removed one has no path:
// "" is found nowhere.
std::string Relative(const char* path) {
  if (path == nullptr) return "";
  // Dropping the leading slash makes the path relative to Root(): "/BACKUP/USERS" becomes
  // "BACKUP/USERS", and "/" becomes ".".
  return path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

int Root() {
  return Fs().root_fd();
}

// Turns a system call's result into the negative error number libfuse expects. It has to come
// straight after the call, before anything else can change errno.
int Result(int returned) {
  return returned < 0 ? -errno : 0;
}

// The injected error of the operation, or 0 to carry it out.
int Injected(FsOperation operation, const char* path = nullptr) {
  // Only the last part counts: "/BACKUP/USERS" is matched by the name "USERS".
  const std::string name =
      path == nullptr ? "" : std::string(path).substr(std::string(path).rfind('/') + 1);
  return Fs().Count(operation, name);
}

// The same for an operation on an open file, which comes without a path.
int InjectedOn(FsOperation operation, const fuse_file_info* file) {
  // The name is the one the file was opened under; a rename since then does not change it.
  return Fs().Count(operation, Fs().OpenFileName(static_cast<int>(file->fh)));
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  // An open file is asked through its descriptor, which still works once its name is removed and
  // path may be null.
  if (file != nullptr) return Result(fstat(static_cast<int>(file->fh), info));
  return Result(fstatat(Root(), Relative(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

// A directory is held open from opendir on: readdir and fsyncdir get no
// path.
int OpenDir(const char* path, fuse_file_info* file) {
  const int fd = openat(Root(), Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // The descriptor travels in fh through the later calls until ReleaseDir closes it.
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
            fuse_readdir_flags) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the one in fh stays
  // open.
  const int fd = dup(static_cast<int>(file->fh));
  if (fd < 0) return -errno;
  // A listing from the start each time: the kernel asks once per open.
  lseek(fd, 0, SEEK_SET);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -ENOMEM;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    // Offset 0 hands libfuse the whole listing in one call instead of piece by piece.
    if (fill(buffer, entry->d_name, &info, 0, fuse_fill_dir_flags{}) != 0) break;
  }
  closedir(dir);
  return 0;
}

int MkDir(const char* path, mode_t mode) {
  // An injected error returns before the directory underneath is touched. Directories, symbolic
  // links and hard links count as creates, like files.
  if (const int error = Injected(FsOperation::kCreate, path)) return -error;
  return Result(mkdirat(Root(), Relative(path).c_str(), mode));
}

int Unlink(const char* path) {
  // Shares its count with RmDir: a file removed and then a directory removed are operations 1 and
  // 2 of the kind.
  if (const int error = Injected(FsOperation::kRemove, path)) return -error;
  return Result(unlinkat(Root(), Relative(path).c_str(), 0));
}

int RmDir(const char* path) {
  if (const int error = Injected(FsOperation::kRemove, path)) return -error;
  return Result(unlinkat(Root(), Relative(path).c_str(), AT_REMOVEDIR));
}

int SymLink(const char* target, const char* path) {
  if (const int error = Injected(FsOperation::kCreate, path)) return -error;
  return Result(symlinkat(target, Root(), Relative(path).c_str()));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  // One byte is held back for the terminator, which readlinkat does not write: with size 8, at
  // most 7 bytes are read and the zero goes to index 7 or before.
  const ssize_t length = readlinkat(Root(), Relative(path).c_str(), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  // Counted under the old name, so a fault meant for a temporary file's rename must give the
  // temporary name, not the final one.
  if (const int error = Injected(FsOperation::kRename, from)) return -error;
  return Result(renameat2(Root(), Relative(from).c_str(), Root(), Relative(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
  // Counted under the new name, the one being created.
  if (const int error = Injected(FsOperation::kCreate, to)) return -error;
  return Result(linkat(Root(), Relative(from).c_str(), Root(), Relative(to).c_str(), 0));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* file) {
  if (file != nullptr) return Result(fchmod(static_cast<int>(file->fh), mode));
  return Result(fchmodat(Root(), Relative(path).c_str(), mode, 0));
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* file) {
  if (file != nullptr) return Result(fchown(static_cast<int>(file->fh), uid, gid));
  // The link itself is changed, not its target, as GetAttr also reports the link itself.
  return Result(fchownat(Root(), Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
  if (file != nullptr) return Result(ftruncate(static_cast<int>(file->fh), size));
  const int fd = openat(Root(), Relative(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // The result is taken before close, which could overwrite errno.
  const int result = Result(ftruncate(fd, size));
  close(fd);
  return result;
}

int UTimeNs(const char* path, const timespec times[2], fuse_file_info* file) {
  if (file != nullptr) return Result(futimens(static_cast<int>(file->fh), times));
  return Result(utimensat(Root(), Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// Every read and write comes here, past the page cache, so that each one
// counts and can fail.
int Opened(int fd, const char* path, fuse_file_info* file) {
  // Checked first, while errno is still the one openat set.
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  const std::string named = path;
  Fs().NameOpenFile(fd, named.substr(named.rfind('/') + 1));
  file->direct_io = 1;
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  if (const int error = Injected(FsOperation::kCreate, path)) return -error;
  return Opened(openat(Root(), Relative(path).c_str(), file->flags | O_CLOEXEC, mode), path, file);
}

int Open(const char* path, fuse_file_info* file) {
  // Only an open that may create the file counts as a create; a plain open is neither counted nor
  // made to fail.
  if ((file->flags & O_CREAT) != 0) {
    if (const int error = Injected(FsOperation::kCreate, path)) return -error;
  }
  return Opened(openat(Root(), Relative(path).c_str(), file->flags | O_CLOEXEC), path, file);
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  if (const int error = InjectedOn(FsOperation::kRead, file)) return -error;
  const ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  if (const int error = InjectedOn(FsOperation::kWrite, file)) return -error;
  // This changes the live file only; the durable bytes stay as they were until FSync. A short
  // write is passed on as it is.
  const ssize_t put = pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int StatFs(const char*, struct statvfs* info) {
  return Result(fstatvfs(Root(), info));
}

int Flush(const char*, fuse_file_info* file) {
  // The kernel sends a flush for each close of a descriptor, duplicates included, so one open can
  // count as several closes. The error reaches the program's close, while the file stays open here
  // until Release.
  if (const int error = InjectedOn(FsOperation::kClose, file)) return -error;
  return 0;
}

int Release(const char*, fuse_file_info* file) {
  // The number can come back with the next open, so the name must not outlive the descriptor.
  Fs().NameOpenFile(static_cast<int>(file->fh), "");
  close(static_cast<int>(file->fh));
  return 0;
}

int FSync(const char*, int, fuse_file_info* file) {
  // On an injected failure the durable state keeps the bytes of the previous sync, though the live
  // file has the new ones.
  if (const int error = InjectedOn(FsOperation::kFsync, file)) return -error;
  const int fd = static_cast<int>(file->fh);
  struct stat info;
  if (fstat(fd, &info) != 0) return -errno;
  // Records the whole file as it stands, including what was written through other descriptors. A
  // data-only sync is treated the same way.
  Fs().MadeDurable(info.st_ino, fd, false);
  return 0;
}

int FSyncDir(const char*, int, fuse_file_info* file) {
  // Counted without a name, so once FailAt has set one, directory syncs are not counted, do not
  // fail and keep no cut.
  if (const int error = Injected(FsOperation::kFsync)) return -error;
  const int fd = static_cast<int>(file->fh);
  struct stat info;
  if (fstat(fd, &info) != 0) return -errno;
  // Makes the names durable but not the bytes of the files they lead to; those need an FSync of
  // their own.
  Fs().MadeDurable(info.st_ino, fd, true);
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // Inode numbers are passed through from the directory underneath instead of being made up by
  // libfuse.
  config->use_ino = 1;
  // Otherwise libfuse would rename an open file to a hidden name on removal, and that name would
  // show up in listings and in the durable state.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  // With nothing cached, the kernel asks again each time and sees changes made through the
  // descriptor underneath.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  // What is returned here becomes the private data of later requests, so Fs() depends on it.
  return fuse_get_context()->private_data;
}

}  // namespace

// Handlers not set here stay null, and libfuse treats those operations as not supported.
fuse_operations DurableFsOperations() {
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mkdir = MkDir;
  operations.unlink = Unlink;
  operations.rmdir = RmDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChMod;
  operations.chown = ChOwn;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = FSync;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.fsyncdir = FSyncDir;
  operations.init = Init;
  operations.create = Create;
  operations.utimens = UTimeNs;
  return operations;
}
