/*
 * Checks reading and writing of stamps, the matching of archive names, and the order and distance
 * of dates. The tables pair accepted text with near misses, so that each check in the parser has a
 * row that only it refuses or nearly so.
 */
#include "archives/disk/archive_dates.h"

#include <gtest/gtest.h>

namespace {

// One row: a text and the date it must give, or none when it must be refused.
struct StampCase {
  const char* text;
  std::optional<ArchiveDate> date;
};

TEST(ArchiveDatesTest, StampsReadAsTheRunWritesThem) {
  const StampCase cases[] = {
      {"12-24-26", ArchiveDate{2026, 12, 24}},
      {"01-01-80", ArchiveDate{1980, 1, 1}},    // the first year a DOS date holds
      {"12-31-79", ArchiveDate{2079, 12, 31}},  // and the last
      {"02-29-24", ArchiveDate{2024, 2, 29}},
      {"02-29-00", ArchiveDate{2000, 2, 29}},
      {"02-29-26", std::nullopt},  // no such day
      {"13-01-26", std::nullopt},
      {"00-10-26", std::nullopt},
      {"04-31-26", std::nullopt},
      {"12-00-26", std::nullopt},
      {"1-24-26", std::nullopt},
      {"12/24/26", std::nullopt},
      {"12-24-2026", std::nullopt},
      {"ab-cd-ef", std::nullopt},
      {"", std::nullopt},
  };
  for (const StampCase& c : cases) {
    // Refusals come from different checks: 1-24-26 fails on length, 12/24/26 on its separators,
    // ab-cd-ef on its digits, and 13-01-26 only on the calendar.
    EXPECT_EQ(DateOfStamp(c.text), c.date) << c.text;
    if (c.date) {
      // Accepted stamps must also come back unchanged, which ties the two-digit year window to the
      // writing side.
      EXPECT_EQ(StampOf(*c.date), c.text);
    }
  }
}

TEST(ArchiveDatesTest, OnlyNamesOfTheConfiguredArchiverAreDated) {
  EXPECT_EQ(DateOfArchiveName("12-24-26.ZIP", ".ZIP"), (ArchiveDate{2026, 12, 24}));
  EXPECT_EQ(DateOfArchiveName("12-24-26.zip", ".ZIP"), (ArchiveDate{2026, 12, 24}));
  // 99-99-99.ZIP has the right shape and extension but no real date; .12-24-26.ZIP and
  // x12-24-26.ZIP are one character too long.
  for (const char* other : {"12-24-26.ARJ", "12-24-26", "12-24-26.ZIP.bak", "x12-24-26.ZIP",
                            "12-24-26.ZI", "USERS.ZIP", "99-99-99.ZIP", ".12-24-26.ZIP"}) {
    EXPECT_FALSE(DateOfArchiveName(other, ".ZIP")) << other;
  }
}

TEST(ArchiveDatesTest, AgesCountWholeDaysAcrossMonthsYearsAndCenturies) {
  EXPECT_EQ(DayNumberOf({1970, 1, 1}), 0);
  EXPECT_EQ(DayNumberOf({2027, 1, 1}) - DayNumberOf({2026, 12, 31}), 1);
  // 2024 is a leap year, so February 29 lies between the two and the distance is 2, not 1.
  EXPECT_EQ(DayNumberOf({2024, 3, 1}) - DayNumberOf({2024, 2, 28}), 2);
  EXPECT_EQ(DayNumberOf({2000, 1, 1}) - DayNumberOf({1999, 12, 31}), 1);
  // Order by date, not by name: January's archive of 2027 is the newer.
  EXPECT_GT(*DateOfStamp("01-02-27"), *DateOfStamp("12-30-26"));
  // The year window decides this: 79 is 2079 and 80 is 1980, so the smaller number is the later
  // year.
  EXPECT_GT(*DateOfStamp("12-31-79"), *DateOfStamp("01-01-80"));
}

}  // namespace
