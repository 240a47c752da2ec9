// The run-time error stop and the normal end of a run.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

// Run-time error numbers the program raises.
enum RunTimeError : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// "Unprintable error" for a number without a text.
std::string_view ErrorMessage(int error);

// Reports the error with the place of the failing call, closes the open
// files, waits for a key at an interactive console, puts the console back
// and exits with the error number as the exit status.
[[noreturn]] void StopWithError(int error,
                                std::source_location where = std::source_location::current());

// The normal end: close open files, put the console back, exit with status.
[[noreturn]] void EndRun(int exit_status = 0);

// Files the program holds open, closed by the stop.  fd is a descriptor.
void TrackOpenFile(int fd);
void CloseTrackedFile(int fd);
