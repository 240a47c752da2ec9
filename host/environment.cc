/*
 * Reads each entry afresh on every call and turns it into a value, a default or nothing. Both tool
 * limits go through WholeNumberOf, which refuses a text as a whole rather than take the digits it
 * starts with.
 */
#include "host/environment.h"

#include <cstdlib>

namespace {

// Digits only: no sign, no blanks, nothing after, and no number that
// overflows on the way to a wrong limit.
std::optional<int> WholeNumberOf(const char* setting, int least, int most) {
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  long long value = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    // Checked after each digit, so value is at most 1'000'000'000 before the next step and ten
    // times that still fits a long long.
    if (value > most) return std::nullopt;
  }
  if (value < least) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string TemporaryDirectory() {
  const char* named = std::getenv("TMPDIR");
  return named != nullptr && *named == '/' ? named : "/tmp";
}

std::string DosDrivesSetting() {
  const char* setting = std::getenv("DOSDRIVES");
  return setting != nullptr ? setting : "";
}

std::optional<std::string> ComspecSetting() {
  const char* setting = std::getenv("COMSPEC");
  if (setting == nullptr) return std::nullopt;
  return std::string(setting);
}

std::optional<int> ToolTimeLimitSetting() {
  return WholeNumberOf(std::getenv("VAULTIX_TOOL_TIME_LIMIT"), 1, 1'000'000'000);
}

std::optional<int> ToolStallLimitSetting() {
  return WholeNumberOf(std::getenv("VAULTIX_TOOL_STALL_LIMIT"), 1, 1'000'000'000);
}
