#include "host/directory_scan.h"

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "host/host_io.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"

DirectoryScan ScanDirectory(int dir, const std::function<bool(std::string_view)>& wanted) {
  DirectoryScan scan;
  UniqueFd copy(dup(dir));
  const OpenedDir listing(copy ? fdopendir(copy.get()) : nullptr);
  if (!listing) {
    scan.error = errno;
    return scan;
  }
  (void)copy.release();  // the listing closes it now
  // The duplicate shares dir's offset, which another scan may have moved.
  rewinddir(listing.get());
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && wanted(name)) scan.names.emplace_back(name);
    errno = 0;
  }
  scan.error = errno;
  std::sort(scan.names.begin(), scan.names.end());
  return scan;
}

std::vector<std::string> EntriesMatching(const std::string& directory,
                                         const std::function<bool(std::string_view)>& matches) {
  const UniqueFd dir(OpenDirectory(directory));
  if (!dir) return {};
  return ScanDirectory(dir.get(), matches).names;
}
