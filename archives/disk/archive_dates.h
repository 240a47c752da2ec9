// The day's archive is named after its date, mm-dd-yy, with the archiver's
// extension.  Two-digit years are read as 1980 to 2079, the years a DOS
// date can hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ArchiveDate {
  int year = 1980;  // four digits
  int month = 1;
  int day = 1;
  auto operator<=>(const ArchiveDate&) const = default;
};

// The date of "mm-dd-yy", or none for text that is not a real date so written.
std::optional<ArchiveDate> DateOfStamp(std::string_view stamp);
// The date of an archive name "mm-dd-yy" + extension (".ZIP"), matched
// ignoring case; none for any other name.
std::optional<ArchiveDate> DateOfArchiveName(std::string_view name, std::string_view extension);

// "mm-dd-yy", as the run names the day's archive.
std::string StampOf(const ArchiveDate& date);

// Days since 1970-01-01, for ages in whole days.
long DayNumberOf(const ArchiveDate& date);

// Today on the local clock.
ArchiveDate Today();
