#include "host/host_errors.h"

#include <errno.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "host/run_time_errors.h"

namespace {

// kMissing: ENOENT, decided by the path (53 or 76 when reading).
constexpr int kMissing = -1;

struct HostErrorRow {
  int errno_value;
  int open_for_reading;
  int open_for_writing;
  int read_or_write;
};

// One row per host report; the order follows the device-failure rows where
// they apply.  Anything not listed takes the last column's defaults below.
constexpr std::array kHostErrors = {
    // Another program holds the file: sharing or lock violations.
    HostErrorRow{EAGAIN, kPermissionDenied, kPermissionDenied, kPermissionDenied},
    HostErrorRow{EBUSY, kPermissionDenied, kPermissionDenied, kPermissionDenied},
    HostErrorRow{ETXTBSY, kPermissionDenied, kPermissionDenied, kPermissionDenied},
    // A read-only file system is the write-protected disk.
    HostErrorRow{EROFS, kPermissionDenied, kPermissionDenied, kPermissionDenied},
    // A unit that the device does not have.
    HostErrorRow{ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable},
    HostErrorRow{ENODEV, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable},
    // No medium in the drive, or one of the wrong kind.
    HostErrorRow{ENOMEDIUM, kDiskNotReady, kDiskNotReady, kDiskNotReady},
    HostErrorRow{EMEDIUMTYPE, kDiskMediaError, kDiskMediaError, kDiskMediaError},
    HostErrorRow{ETIMEDOUT, kDeviceTimeout, kDeviceTimeout, kDeviceTimeout},
    // Any other device failure.
    HostErrorRow{EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError},
    // Refusals for other reasons: rights, a directory, a name the host
    // cannot follow.
    HostErrorRow{EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
    HostErrorRow{EPERM, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
    HostErrorRow{EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
    HostErrorRow{ELOOP, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
    // Missing file or directory.
    HostErrorRow{ENOENT, kMissing, kPathNotFound, kPathFileAccessError},
    HostErrorRow{ENOTDIR, kPathNotFound, kPathNotFound, kPathFileAccessError},
    HostErrorRow{ENAMETOOLONG, kBadFileName, kBadFileName, kPathFileAccessError},
    HostErrorRow{EINVAL, kBadFileName, kBadFileName, kPathFileAccessError},
    HostErrorRow{EILSEQ, kBadFileName, kBadFileName, kPathFileAccessError},
    // Out of room: for a new file its directory entry, for a write the data.
    HostErrorRow{ENOSPC, kFileNotFound, kTooManyFiles, kDiskFull},
    HostErrorRow{EDQUOT, kFileNotFound, kTooManyFiles, kDiskFull},
    HostErrorRow{EFBIG, kPathFileAccessError, kPathFileAccessError, kDiskFull},
    HostErrorRow{EMFILE, kTooManyFiles, kTooManyFiles, kPathFileAccessError},
    HostErrorRow{ENFILE, kTooManyFiles, kTooManyFiles, kPathFileAccessError},
    HostErrorRow{ENOMEM, kOutOfMemory, kOutOfMemory, kOutOfMemory},
    HostErrorRow{EBADF, kBadFileNameOrNumber, kBadFileNameOrNumber, kBadFileNameOrNumber},
};

// A file that cannot be opened for reading is "not found" unless one of the
// rows says otherwise; every other failure is a refused access.
constexpr HostErrorRow kOtherwise{0, kFileNotFound, kPathFileAccessError, kPathFileAccessError};

const HostErrorRow& RowFor(int errno_value) {
  if (errno_value == EWOULDBLOCK) errno_value = EAGAIN;
  for (const HostErrorRow& row : kHostErrors) {
    if (row.errno_value == errno_value) return row;
  }
  return kOtherwise;
}

bool DirectoryOfExists(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string directory = slash == std::string_view::npos ? std::string(".")
                          : slash == 0                    ? std::string("/")
                                                          : std::string(path.substr(0, slash));
  struct stat status {};
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int OpenForReadingError(int errno_value, std::string_view path) {
  if (path.empty()) return kBadFileNameOrNumber;
  const int error = RowFor(errno_value).open_for_reading;
  if (error != kMissing) return error;
  return DirectoryOfExists(path) ? kFileNotFound : kPathNotFound;
}

int OpenForWritingError(int errno_value, std::string_view path) {
  if (path.empty()) return kBadFileNameOrNumber;
  return RowFor(errno_value).open_for_writing;
}

int ReadWriteError(int errno_value) {
  return RowFor(errno_value).read_or_write;
}

bool IsLockRefusal(int errno_value) {
  return errno_value == EACCES || errno_value == EAGAIN || errno_value == EWOULDBLOCK;
}
