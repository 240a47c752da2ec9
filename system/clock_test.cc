/*
 * Fixed readings go through the two formatters for exact text, while the live clock, whose value
 * no test can know beforehand, is checked for shape and range alone.
 */
#include "system/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

ClockReading At(int hour, int minute, int second, int hundredths) {
  ClockReading reading;
  reading.hour = hour;
  reading.minute = minute;
  reading.second = second;
  reading.hundredths = hundredths;
  return reading;
}

// From 50 hundredths up a second is added, and the carry runs on into minutes and hours:
// 9:59:59.99 gives 10:00:00. The hour itself never wraps, so 23:59:59.50 gives 24:00:00.
TEST(TimeTextTest, RoundsToTheNearestSecondWithoutWrappingTheHour) {
  struct Case {
    ClockReading reading;
    const char* text;
  } cases[] = {
      {At(2, 15, 7, 0), "02:15:07"},    {At(2, 15, 7, 49), "02:15:07"},
      {At(2, 15, 7, 50), "02:15:08"},   {At(0, 0, 0, 0), "00:00:00"},
      {At(13, 4, 59, 50), "13:05:00"},  {At(9, 59, 59, 99), "10:00:00"},
      {At(23, 59, 59, 49), "23:59:59"}, {At(23, 59, 59, 50), "24:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeTextOf(c.reading), c.text) << c.text;
  }
}

TEST(DateTextTest, IsMonthDayAndFourDigitYear) {
  struct Case {
    int year, month, day;
    const char* text;
  } cases[] = {
      {1994, 3, 7, "03-07-1994"},
      {1999, 12, 31, "12-31-1999"},
      {2000, 1, 1, "01-01-2000"},
      {2026, 11, 30, "11-30-2026"},
  };
  for (const Case& c : cases) {
    ClockReading reading;
    reading.year = c.year;
    reading.month = c.month;
    reading.day = c.day;
    EXPECT_EQ(DateTextOf(reading), c.text);
  }
}

TEST(ClockTest, ReadsTheLocalClockInBothShapes) {
  EXPECT_TRUE(
      std::regex_match(DateText(), std::regex(R"((0[1-9]|1[0-2])-[0-3][0-9]-(19|20)\d\d)")));
  // The hour pattern has to let 24 through, since a reading in the last half second of a day
  // rounds to 24:00:00.
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"([0-2][0-9]:[0-5][0-9]:[0-5][0-9])")));
  const ClockReading now = ReadClock();
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
}

}  // namespace
