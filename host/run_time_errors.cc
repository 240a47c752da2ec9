/*
 * Finds the message for an error number in a constant table, and formats a number with a message
 * as a suffix. The two functions do not call each other: the caller passes the formatter its
 * message.
 */
#include "host/run_time_errors.h"

#include <array>

namespace {

struct ErrorText {
  int error;
  std::string_view message;
};

// The rows view string literals, so a message handed out stays valid for the whole run. Rows may
// stand in any order; if a number were listed twice, the first row would win.
constexpr std::array kMessages = {
    ErrorText{kIllegalFunctionCall, "Illegal function call"},
    ErrorText{kOutOfMemory, "Out of memory"},
    ErrorText{kOutOfStringSpace, "Out of string space"},
    ErrorText{kDeviceTimeout, "Device timeout"},
    ErrorText{kDeviceFault, "Device fault"},
    ErrorText{kOutOfPaper, "Out of paper"},
    ErrorText{kBadFileNameOrNumber, "Bad file name or number"},
    ErrorText{kFileNotFound, "File not found"},
    ErrorText{kDeviceIoError, "Device I/O error"},
    ErrorText{kDiskFull, "Disk full"},
    ErrorText{kInputPastEndOfFile, "Input past end of file"},
    ErrorText{kBadFileName, "Bad file name"},
    ErrorText{kTooManyFiles, "Too many files"},
    ErrorText{kDeviceUnavailable, "Device unavailable"},
    ErrorText{kPermissionDenied, "Permission denied"},
    ErrorText{kDiskNotReady, "Disk not ready"},
    ErrorText{kDiskMediaError, "Disk-media error"},
    ErrorText{kPathFileAccessError, "Path/File access error"},
    ErrorText{kPathNotFound, "Path not found"},
};

}  // namespace

std::string_view ErrorMessage(int error) {
  for (const ErrorText& row : kMessages) {
    if (row.error == error) return row.message;
  }
  return "Unprintable error";
}

// 53 with "File not found" gives " (error 53: File not found)"; the leading space lets it follow a
// sentence directly.
std::string ErrorNumberText(int number, std::string_view message) {
  return " (error " + std::to_string(number) + ": " + std::string(message) + ")";
}
