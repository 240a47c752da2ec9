// Keeps a model of what a disk would still hold after a power cut, beside the live directory that
// a FUSE loop thread serves. The constructor opens the directory, records its tree as durable,
// mounts over it and starts the loop. The handlers then report to Count, which picks injected
// errors and keeps cuts, and to MadeDurable, which updates the model after a sync. The test and
// the loop thread share this state under mutex_; Now and KeepCut expect it to be held already.
#define FUSE_USE_VERSION 314
#include "tests/faults/durable_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

// A request libfuse was still serving when its session ended stays libfuse's
// to free; LeakSanitizer is told so in the tests that mount this file system.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfuse3.so\n";
}

namespace {

// Reads by explicit offset, so the descriptor's own position neither matters nor moves. A failed
// read ends the loop as the end of the file does.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

// Each name in the open directory but . and .., with what it is.
template <typename Visit>
void ForEachEntry(int fd, Visit visit) {
  const int listing = dup(fd);
  // The duplicate shares its position with fd, so a second listing of the same directory would
  // start at the end without this. RecordTree lists each directory twice.
  if (listing >= 0) lseek(listing, 0, SEEK_SET);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    // fdopendir takes the descriptor over only when it succeeds; after that closedir closes it,
    // and fd stays open for the caller.
    if (listing >= 0) close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info;
    if (name == "." || name == ".." || fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    visit(name, info);
  }
  closedir(dir);
}

void WriteTree(const PowerCut& cut, unsigned long directory, const std::string& into) {
  const auto names = cut.names.find(directory);
  // A directory whose name was synced but which never was synced itself comes out empty: after
  // mkdir A, create A/F and a sync of the root, A is there and F is not.
  if (names == cut.names.end()) return;
  for (const auto& [name, entry] : names->second) {
    const std::string path = into + "/" + name;
    if (entry.directory) {
      mkdir(path.c_str(), 0755);
      WriteTree(cut, entry.inode, path);
    } else if (!entry.link.empty()) {
      if (symlink(entry.link.c_str(), path.c_str()) != 0) continue;
    } else {
      // A durable name whose bytes never were synced gives an empty file.
      const auto bytes = cut.bytes.find(entry.inode);
      std::ofstream(path, std::ios::binary)
          << (bytes == cut.bytes.end() ? std::string() : *bytes->second);
    }
  }
}

// Files and directories that were there before the mount are durable.
void RecordTree(DurableFs& fs, int fd, unsigned long inode) {
  fs.MadeDurable(inode, fd, true);
  ForEachEntry(fd, [&](const std::string& name, const struct stat& info) {
    // Symbolic links need no visit of their own: their text is kept with their name in the parent
    // directory.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
    const int child = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return;
    if (S_ISDIR(info.st_mode)) {
      RecordTree(fs, child, info.st_ino);
    } else {
      fs.MadeDurable(info.st_ino, child, false);
    }
    close(child);
  });
}

}  // namespace

const char* NameOf(FsOperation operation) {
  // Indexed by the enumerator's value, so the order must be that of FsOperation.
  static constexpr std::array<const char*, kFsOperationKinds> kNames = {
      "create", "write", "read", "fsync", "rename", "close", "remove"};
  return kNames[static_cast<size_t>(operation)];
}

void PowerCut::WriteInto(const std::string& directory) const {
  WriteTree(*this, root, directory);
}

DurableFs::DurableFs(const std::string& directory) : directory_(directory) {
  if (geteuid() != 0) {
    refusal_ = "mounting a FUSE file system here needs root";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    refusal_ = "no /dev/fuse: " + std::string(std::strerror(errno));
    return;
  }
  // Must come before the mount: afterwards the path leads into this file system, and a handler
  // using it would wait for the very loop thread it runs on.
  root_fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (root_fd_ < 0 || fstat(root_fd_, &info) != 0) {
    refusal_ = "cannot open " + directory + ": " + std::strerror(errno);
    return;
  }
  durable_.root = info.st_ino;
  RecordTree(*this, root_fd_, info.st_ino);

  // The handlers check no permissions, so the kernel is told to do it from the modes they report.
  const char* argv[] = {"durable_fs", "-o", "default_permissions", nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_operations operations = DurableFsOperations();
  fuse_ = fuse_new(&args, &operations, sizeof operations, this);
  fuse_opt_free_args(&args);
  if (fuse_ == nullptr || fuse_mount(fuse_, directory.c_str()) != 0) {
    refusal_ = "cannot mount a FUSE file system on " + directory;
    if (fuse_ != nullptr) fuse_destroy(fuse_);
    // Null tells the destructor that there is no loop to join.
    fuse_ = nullptr;
    return;
  }
  loop_ = std::thread([this] { fuse_loop(fuse_); });
}

DurableFs::~DurableFs() {
  if (fuse_ != nullptr) {
    // Unmounted first, the loop sees the end of its device, not a closed one;
    // fuse_unmount afterwards only lets libfuse forget the mount (the device
    // already says it is gone), so nothing of it outlives the test.
    if (umount2(directory_.c_str(), 0) == 0) {
      loop_.join();
      fuse_unmount(fuse_);
    } else {
      // Here the mount is still in place, so joining first would wait for a loop that nothing had
      // told to end.
      fuse_unmount(fuse_);
      loop_.join();
    }
    fuse_destroy(fuse_);
  }
  // Closed last, as the handlers use it for as long as the loop runs.
  if (root_fd_ >= 0) close(root_fd_);
}

// Takes no lock itself: MadeDurable locks mutex_ for each file and directory, and the mutex is not
// recursive.
void DurableFs::Settle() {
  struct stat info;
  if (fstat(root_fd_, &info) == 0) RecordTree(*this, root_fd_, info.st_ino);
}

void DurableFs::KeepCuts(const std::string& output_file) {
  std::lock_guard<std::mutex> hold(mutex_);
  output_file_ = output_file;
  keeping_ = true;
  cuts_.clear();
}

std::vector<PowerCut> DurableFs::Cuts() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The state after the last sync has no later sync to keep it, so three counted syncs give four
  // cuts.
  KeepCut();
  keeping_ = false;
  return std::move(cuts_);
}

void DurableFs::FailAt(FsOperation operation, int n, int error, bool persistent,
                       const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  only_name_ = name;
  // Counting starts afresh and earlier faults are dropped, so AlsoFailAt has to come after this
  // call; its n counts from here too.
  counts_.fill(0);
  faults_ = {Fault{operation, n, error, persistent}};
}

void DurableFs::AlsoFailAt(FsOperation operation, int n, int error) {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_.push_back(Fault{operation, n, error, false});
}

std::array<int, kFsOperationKinds> DurableFs::Counts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return counts_;
}

void DurableFs::ResetCounts() {
  // Counts start at 1, so a fault at 0 matches nothing. This also clears the faults and the name
  // set before.
  FailAt(FsOperation::kCreate, 0, 0);
}

int DurableFs::Count(FsOperation operation, const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!only_name_.empty() && name != only_name_) return 0;
  const int n = ++counts_[static_cast<size_t>(operation)];
  // Kept before the sync changes the durable state, and also when that sync is then made to fail.
  if (operation == FsOperation::kFsync && keeping_) KeepCut();
  for (const Fault& fault : faults_) {
    if (fault.at == 0 || operation != fault.operation) continue;
    // With at 3, the third operation fails; the fourth and later ones do so only when persistent.
    if (n == fault.at || (fault.persistent && n > fault.at)) return fault.error;
  }
  return 0;
}

void DurableFs::NameOpenFile(int fd, const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (name.empty()) {
    names_by_fd_.erase(fd);
  } else {
    names_by_fd_[fd] = name;
  }
}

std::string DurableFs::OpenFileName(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = names_by_fd_.find(fd);
  return found == names_by_fd_.end() ? "" : found->second;
}

void DurableFs::MadeDurable(unsigned long inode, int fd, bool directory) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!directory) {
    // The descriptor may be open for writing only.
    const int reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    // Kept cuts share these bytes by pointer. A later sync puts a new string here and leaves the
    // old one to them.
    durable_.bytes[inode] = std::make_shared<const std::string>(ReadAll(reader));
    if (reader >= 0) close(reader);
    return;
  }
  std::map<std::string, PowerCut::Entry>& names = durable_.names[inode];
  // Names removed or renamed away since the last sync must go as well.
  names.clear();
  ForEachEntry(fd, [&](const std::string& name, const struct stat& info) {
    PowerCut::Entry& kept = names[name];
    kept.inode = info.st_ino;
    kept.directory = S_ISDIR(info.st_mode);
    if (S_ISLNK(info.st_mode)) {
      char text[4096];
      const ssize_t length = readlinkat(fd, name.c_str(), text, sizeof text);
      // readlinkat adds no terminator, so the length decides; a failure, -1, counts as 0.
      kept.link.assign(text, static_cast<size_t>(std::max<ssize_t>(length, 0)));
    }
  });
}

PowerCut DurableFs::Now() const {
  PowerCut cut = durable_;
  struct stat info;
  // This can run on the loop thread, which could not answer a stat of its own mount; hence the
  // output file must lie elsewhere. A missing one counts as 0 bytes.
  cut.output_bytes = !output_file_.empty() && stat(output_file_.c_str(), &info) == 0
                         ? static_cast<size_t>(info.st_size)
                         : 0;
  return cut;
}

void DurableFs::KeepCut() {
  cuts_.push_back(Now());
}
