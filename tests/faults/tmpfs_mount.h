// A small tmpfs over a directory for the length of one test: the file
// system that the fault tests fill up or turn read-only.
#pragma once

#include <cstddef>
#include <string>

class TmpfsMount {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages) over the
  // directory, which must exist.  Where mounting is refused, refusal() says
  // why and nothing is mounted.
  TmpfsMount(const std::string& directory, size_t bytes);
  // Unmounts, so that the directory can be removed.
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  const std::string& refusal() const { return refusal_; }

  // Takes the room of the file system until exactly `pages` pages are free.
  // The filler is one file, kFillerName, in the mount's top directory.
  void FillLeaving(size_t pages) const;
  // Gives back the room that FillLeaving took.
  void Unfill() const;
  void RemountReadOnly() const;

  static constexpr const char* kFillerName = "FILLER.BIN";

 private:
  std::string directory_;
  std::string refusal_;
  bool mounted_ = false;
};

// The size of a page of the tmpfs: the unit in which it hands out room.
size_t PageSize();
