#include "host/clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#ifdef VAULTIX_PINNABLE_CLOCK
namespace {

// "yyyy-mm-dd hh:mm:ss" in VAULTIX_CLOCK stands for the clock: the tests pin
// the date so that no run of theirs straddles midnight.
bool ReadPinnedClock(ClockReading& reading) {
  const char* pinned = std::getenv("VAULTIX_CLOCK");
  if (pinned == nullptr) return false;
  ClockReading read;
  char end = '\0';
  const int fields = std::sscanf(pinned, "%4d-%2d-%2d %2d:%2d:%2d%c", &read.year, &read.month,
                                 &read.day, &read.hour, &read.minute, &read.second, &end);
  if (fields != 6 || read.month < 1 || read.month > 12 || read.day < 1 || read.day > 31 ||
      read.hour > 23 || read.minute > 59 || read.second > 59) {
    return false;
  }
  reading = read;
  return true;
}

}  // namespace
#endif

ClockReading ReadClock() {
#ifdef VAULTIX_PINNABLE_CLOCK
  if (ClockReading pinned; ReadPinnedClock(pinned)) return pinned;
#endif
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return reading;
}

std::string DateTextOf(const ClockReading& reading) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", reading.month, reading.day, reading.year);
  return text;
}

std::string TimeTextOf(const ClockReading& reading) {
  int hour = reading.hour;
  int minute = reading.minute;
  int second = reading.second + (reading.hundredths >= 50 ? 1 : 0);
  minute += second / 60;
  second %= 60;
  hour += minute / 60;
  minute %= 60;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

std::string DateText() {
  return DateTextOf(ReadClock());
}
std::string TimeText() {
  return TimeTextOf(ReadClock());
}
