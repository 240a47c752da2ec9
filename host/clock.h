// The local clock as the run shows it: date text mm-dd-yyyy and time text
// hh:mm:ss.
#pragma once

#include <string>

struct ClockReading {
  int year = 1980;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;     // 0 to 23
  int minute = 0;
  int second = 0;  // 0 to 60 (a leap second)
  int hundredths = 0;
};

// The local clock, or, in the tests' copies of the programs (never
// installed), the moment VAULTIX_CLOCK names ("2026-12-30 12:00:00").
ClockReading ReadClock();

std::string DateTextOf(const ClockReading& reading);
// To the nearest second: 50 hundredths or more count as the next second.
// The carry runs into minutes and hours but never into the date, so the
// hour is not wrapped: 23:59:59.50 gives "24:00:00".
std::string TimeTextOf(const ClockReading& reading);

// Each reads the clock afresh.
std::string DateText();
std::string TimeText();
