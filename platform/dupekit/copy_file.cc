#include "platform/dupekit/copy_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/files.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr const char kTemporaryPrefix[] = ".dupekit-";

}  // namespace

void CopyFileAtomically(const std::string& source, const std::string& destination) {
  int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) Fail("cannot open " + source + ": " + SystemError());
  struct stat info;
  if (fstat(from, &info) != 0) Fail("cannot read " + source + ": " + SystemError());
  if (!S_ISREG(info.st_mode)) Fail(source + " is not a file");

  struct stat existing;
  if (stat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    Fail(destination + " is a directory");
  }
  std::string directory = DirectoryOf(destination);
  const int into = OpenDirectory(directory);
  if (into < 0) Fail("cannot open " + directory + ": " + SystemError());
  RemoveStaleTemporaries(into, kTemporaryPrefix);
  std::string temporary;
  int to = CreateUniqueFile(into, kTemporaryPrefix, 0600, temporary);
  if (to < 0) Fail("cannot create a file in " + directory + ": " + SystemError());
  RemoveOnFailure(into, temporary, kTemporaryPrefix);

  CopyBytes(from, to, source, destination);
  close(from);
  // A copy is data, never a program: nothing planted can be run through it.
  if (fchmod(to, info.st_mode & 0666) != 0) Fail("cannot set the mode of " + destination);
  timespec times[2] = {info.st_atim, info.st_mtim};
  if (futimens(to, times) != 0) Fail("cannot set the time of " + destination);
  SyncFile(to, destination);
  if (close(to) != 0) Fail("cannot write " + destination + ": " + SystemError());
  if (renameat(into, temporary.c_str(), into, BaseNameOf(destination).c_str()) != 0) {
    Fail("cannot replace " + destination + ": " + SystemError());
  }
  KeepFromNowOn(into, temporary);
  if (fsync(into) != 0) Fail("cannot write " + directory + " to disk: " + SystemError());
  close(into);
}
