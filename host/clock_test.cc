#include "host/clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

namespace {

ClockReading At(int hour, int minute, int second, int hundredths) {
  ClockReading reading;
  reading.hour = hour;
  reading.minute = minute;
  reading.second = second;
  reading.hundredths = hundredths;
  return reading;
}

// '9' in the shape stands for any decimal digit.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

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
  EXPECT_TRUE(HasShape(DateText(), "99-99-9999")) << DateText();
  EXPECT_TRUE(HasShape(TimeText(), "99:99:99")) << TimeText();
  const ClockReading now = ReadClock();
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
}

// A moment in VAULTIX_CLOCK stands for the clock; anything else in it is
// ignored and the real clock read.
TEST(ClockTest, APinnedMomentStandsForTheClock) {
  struct Case {
    const char* pinned;
    const char* date;  // nullptr: the real clock's
    const char* time;
  } cases[] = {
      {"2026-12-30 23:59:59", "12-30-2026", "23:59:59"},
      {"1994-03-07 00:00:00", "03-07-1994", "00:00:00"},
      {"2026-13-01 12:00:00", nullptr, nullptr},
      {"2026-12-30", nullptr, nullptr},
      {"2026-12-30 12:00:00 and more", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pinned);
    ASSERT_EQ(setenv("VAULTIX_CLOCK", c.pinned, 1), 0);
    if (c.date != nullptr) {
      EXPECT_EQ(DateText(), c.date);
      EXPECT_EQ(TimeText(), c.time);
    } else {
      const std::string with_it = DateText();
      unsetenv("VAULTIX_CLOCK");
      EXPECT_EQ(with_it, DateText()) << "the real clock's date";
    }
  }
  unsetenv("VAULTIX_CLOCK");
}

}  // namespace
