// A file system of the tests' own, on FUSE, over a directory it is mounted
// on: it keeps, beside the live files, only what was made durable, as a disk
// does through a power cut.  fsync makes a file's bytes durable; only an
// fsync of a directory makes its names durable.  It can also make the N-th
// operation of a kind fail with an error number, as a failing disk does.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse;
struct fuse_operations;

enum class FsOperation { kCreate, kWrite, kRead, kFsync, kRename, kClose, kRemove };
inline constexpr size_t kFsOperationKinds = 7;
const char* NameOf(FsOperation operation);

// What a power cut at one moment would leave, and how much the watched
// output file held at that moment.
struct PowerCut {
  struct Entry {
    unsigned long inode = 0;
    bool directory = false;
    std::string link;  // a symbolic link's text
  };
  std::map<unsigned long, std::map<std::string, Entry>> names;  // by directory
  std::map<unsigned long, std::shared_ptr<const std::string>> bytes;
  unsigned long root = 0;
  size_t output_bytes = 0;
  // Writes the tree it leaves into an empty directory.
  void WriteInto(const std::string& directory) const;
};

// The FUSE operations over the mounted-over directory (durable_fs_operations.cc).
fuse_operations DurableFsOperations();

class DurableFs {
 public:
  // Mounts over the directory, whose files are durable from now on.  Where
  // mounting is refused (no root, no /dev/fuse), refusal() says why.
  explicit DurableFs(const std::string& directory);
  ~DurableFs();
  DurableFs(const DurableFs&) = delete;
  DurableFs& operator=(const DurableFs&) = delete;

  const std::string& refusal() const { return refusal_; }

  // Makes everything there now durable, as a test's own setting up would be
  // by the time the program under test starts.
  void Settle();

  // From now on, a cut is kept just before each sync, with the size of the
  // output file then (a file off this file system).
  void KeepCuts(const std::string& output_file);
  // The cuts kept, and a last one for now, after every sync.
  std::vector<PowerCut> Cuts();

  // The n-th operation of the kind from now on fails with the error, and
  // every later one of it too where persistent.  With a name, only the
  // operations on files of that name (in any directory) count.
  void FailAt(FsOperation operation, int n, int error, bool persistent = false,
              const std::string& name = "");
  // Besides that, the n-th operation of another kind, on files of the same
  // name: a disk that fails twice in one run.
  void AlsoFailAt(FsOperation operation, int n, int error);
  // Operations of each kind since the last FailAt or counting start.
  std::array<int, kFsOperationKinds> Counts();
  void ResetCounts();

  // Called by the file system's handlers: the error to fail with, or 0.
  // name is the file's, where known.
  int Count(FsOperation operation, const std::string& name = "");
  void NameOpenFile(int fd, const std::string& name);  // "" forgets it
  std::string OpenFileName(int fd);
  void MadeDurable(unsigned long inode, int fd, bool directory);

  int root_fd() const { return root_fd_; }

 private:
  PowerCut Now() const;
  void KeepCut();

  std::string directory_;
  std::string refusal_;
  int root_fd_ = -1;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;

  std::mutex mutex_;
  PowerCut durable_;
  std::string output_file_;
  bool keeping_ = false;
  std::vector<PowerCut> cuts_;
  std::array<int, kFsOperationKinds> counts_{};
  struct Fault {
    FsOperation operation = FsOperation::kCreate;
    int at = 0;  // 0: none
    int error = 0;
    bool persistent = false;
  };
  std::vector<Fault> faults_;
  std::string only_name_;
  std::map<int, std::string> names_by_fd_;
};
