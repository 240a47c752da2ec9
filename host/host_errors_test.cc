/*
 * Feeds each errno of a table to the three mapping functions and compares what opening for
 * reading, opening for writing and a transfer make of it. The other tests cover what the table
 * leaves out: a missing file whose error depends on the directories found on disk, the empty name,
 * and the errors that count as a lock refusal.
 */
#include "host/host_errors.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "system/error_stop.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(HostErrorsTest, MapsEachKindOfOperation) {
  // The path names a file in an existing directory, so ENOENT means the
  // file itself is missing.
  const std::string path = "some-file";
  // The reading column holds the final answer, not the row's own entry: ENOENT is settled through
  // the path, and a path without a slash makes the directory ".".
  struct Case {
    int errno_value;
    int reading, writing, read_or_write;
  } cases[] = {
      {EAGAIN, kPermissionDenied, kPermissionDenied, kPermissionDenied},
      {EBUSY, kPermissionDenied, kPermissionDenied, kPermissionDenied},
      {EROFS, kPermissionDenied, kPermissionDenied, kPermissionDenied},
      {EACCES, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {EISDIR, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {ENOENT, kFileNotFound, kPathNotFound, kPathFileAccessError},
      {ENOTDIR, kPathNotFound, kPathNotFound, kPathFileAccessError},
      {ENAMETOOLONG, kBadFileName, kBadFileName, kPathFileAccessError},
      {ENOSPC, kFileNotFound, kTooManyFiles, kDiskFull},
      {EDQUOT, kFileNotFound, kTooManyFiles, kDiskFull},
      {EFBIG, kPathFileAccessError, kPathFileAccessError, kDiskFull},
      {EMFILE, kTooManyFiles, kTooManyFiles, kPathFileAccessError},
      {EIO, kDeviceIoError, kDeviceIoError, kDeviceIoError},
      {ENXIO, kDeviceUnavailable, kDeviceUnavailable, kDeviceUnavailable},
      {ENOMEDIUM, kDiskNotReady, kDiskNotReady, kDiskNotReady},
      {EMEDIUMTYPE, kDiskMediaError, kDiskMediaError, kDiskMediaError},
      {ETIMEDOUT, kDeviceTimeout, kDeviceTimeout, kDeviceTimeout},
      {ENOMEM, kOutOfMemory, kOutOfMemory, kOutOfMemory},
      // Reports without a row of their own.
      {EPIPE, kFileNotFound, kPathFileAccessError, kPathFileAccessError},
      {EOVERFLOW, kFileNotFound, kPathFileAccessError, kPathFileAccessError},
  };
  for (const Case& c : cases) {
    // The errno's name in the trace tells which row failed, since the checks below print only
    // numbers.
    SCOPED_TRACE(strerrorname_np(c.errno_value));
    EXPECT_EQ(OpenForReadingError(c.errno_value, path), c.reading);
    EXPECT_EQ(OpenForWritingError(c.errno_value, path), c.writing);
    EXPECT_EQ(ReadWriteError(c.errno_value), c.read_or_write);
  }
}

TEST(HostErrorsTest, MissingFileAndMissingDirectoryAreToldApartByThePath) {
  TempDir dir;
  dir.MakeDir("present");
  EXPECT_EQ(OpenForReadingError(ENOENT, dir / "present/vaultix.cfg"), kFileNotFound);
  EXPECT_EQ(OpenForReadingError(ENOENT, dir / "absent/vaultix.cfg"), kPathNotFound);
  // Only the immediate parent, absent/deeper, is looked at; how many parts above it are missing
  // makes no difference.
  EXPECT_EQ(OpenForReadingError(ENOENT, dir / "absent/deeper/vaultix.cfg"), kPathNotFound);
  // A plain file where a directory should be is no directory either.
  dir.Write("plain", "x");
  EXPECT_EQ(OpenForReadingError(ENOENT, dir / "plain/vaultix.cfg"), kPathNotFound);
  // The slash at position 0 makes the directory "/" itself, not an empty name, and that exists.
  EXPECT_EQ(OpenForReadingError(ENOENT, "/vaultix-no-such-file"), kFileNotFound);
}

TEST(HostErrorsTest, AnEmptyNameIsABadFileName) {
  // The empty name is decided before the errno is: by its row, ENOENT would give kPathNotFound for
  // writing.
  EXPECT_EQ(OpenForReadingError(ENOENT, ""), kBadFileNameOrNumber);
  EXPECT_EQ(OpenForWritingError(ENOENT, ""), kBadFileNameOrNumber);
}

TEST(HostErrorsTest, LockRefusalsAreTheTwoReportsOfFcntl) {
  EXPECT_TRUE(IsLockRefusal(EACCES));
  EXPECT_TRUE(IsLockRefusal(EAGAIN));
  // ENOLCK means that no lock could be had at all, not that another process holds this one.
  EXPECT_FALSE(IsLockRefusal(ENOLCK));
  EXPECT_FALSE(IsLockRefusal(EINVAL));
}

}  // namespace
