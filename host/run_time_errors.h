// The run-time error numbers the programs raise and their messages, alone:
// the modules that only name an error include this, not the stop.
#pragma once

#include <string>
#include <string_view>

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

// The error's message, "Unprintable error" for a number without one.
std::string_view ErrorMessage(int error);

// " (error N: message)", as a stop in one line ends.
std::string ErrorNumberText(int number, std::string_view message);
