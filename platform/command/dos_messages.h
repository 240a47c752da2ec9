// The interpreter's own messages, as DOS words them.
#pragma once

#include <string_view>

#include "host/run_time_errors.h"

inline constexpr std::string_view kBadCommandText = "Bad command or file name";
inline constexpr std::string_view kFileNotFoundText = "File not found";
inline constexpr std::string_view kAccessDeniedText = "Access denied";
inline constexpr std::string_view kSyntaxErrorText = "Syntax error";
inline constexpr std::string_view kFileCreationErrorText = "File creation error";
inline constexpr std::string_view kParameterMissingText = "Required parameter missing";
inline constexpr std::string_view kTooManyParametersText = "Too many parameters";

// For a DOS path that names no host path (HostPathFor's error).
inline std::string_view PathErrorMessage(int error) {
  return error == kDeviceUnavailable ? "Invalid drive specification" : "Invalid path or file name";
}
