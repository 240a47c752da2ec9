/*
 * Converts between mm-dd-yy stamps, archive names, calendar dates and day numbers. Text passes
 * checks of length, separators and digits before its numbers are read, and the calendar then
 * refuses days that do not exist.
 */
#include "archives/disk/archive_dates.h"

#include <chrono>
#include <cstdio>

#include "host/clock.h"
#include "host/dos_path.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int TwoDigits(std::string_view text) {
  // Reads just the first two characters, which must already be known to be digits.
  return (text[0] - '0') * 10 + (text[1] - '0');
}

std::chrono::year_month_day CivilOf(const ArchiveDate& date) {
  return std::chrono::year_month_day{std::chrono::year{date.year},
                                     std::chrono::month{static_cast<unsigned>(date.month)},
                                     std::chrono::day{static_cast<unsigned>(date.day)}};
}

}  // namespace

std::optional<ArchiveDate> DateOfStamp(std::string_view stamp) {
  if (stamp.size() != 8 || stamp[2] != '-' || stamp[5] != '-') return std::nullopt;
  for (size_t at : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigit(stamp[at])) return std::nullopt;
  }
  const int yy = TwoDigits(stamp.substr(6));
  // The stamp has the month first, ArchiveDate the year. 80 to 99 become 1980 to 1999 and 00 to 79
  // become 2000 to 2079.
  ArchiveDate date{yy >= 80 ? 1900 + yy : 2000 + yy, TwoDigits(stamp), TwoDigits(stamp.substr(3))};
  if (!CivilOf(date).ok()) return std::nullopt;
  return date;
}

std::optional<ArchiveDate> DateOfArchiveName(std::string_view name, std::string_view extension) {
  // The exact length keeps the indexing below within the name and refuses anything after the
  // extension.
  if (name.size() != 8 + extension.size()) return std::nullopt;
  for (size_t i = 0; i < extension.size(); ++i) {
    if (DosCapital(name[8 + i]) != DosCapital(extension[i])) return std::nullopt;
  }
  return DateOfStamp(name.substr(0, 8));
}

std::string StampOf(const ArchiveDate& date) {
  char text[16];
  // The remainders keep each part to two digits: 2026 gives 26.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", date.month % 100, date.day % 100,
                date.year % 100);
  return text;
}

long DayNumberOf(const ArchiveDate& date) {
  // The date must be a real one, as DateOfStamp ensures. 01-02-70 read as 1970 would be day 1.
  return std::chrono::sys_days{CivilOf(date)}.time_since_epoch().count();
}

ArchiveDate Today() {
  const ClockReading now = ReadClock();
  return ArchiveDate{now.year, now.month, now.day};
}
