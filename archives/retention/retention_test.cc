/*
 * Checks DecideRetention against a second reckoning of the same rules, made through the C library.
 * TwoYearCalendar supplies the dates, Expected works out which rules keep each one by grouping
 * them under strftime keys, and the largest test compares both results as text, so a wrong rule,
 * count or order shows in the failure message. Shorter tests with answers written by hand pin down
 * ISO weeks, two archives of one day and the wording of TextOf. Dates must be newest first
 * throughout, because ranks are counted from the front.
 */
#include "archives/retention/retention.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace {

// Keys by the calendar's own definitions, through the C library rather than
// the module's arithmetic.
std::string Formatted(const ArchiveDate& date, const char* format) {
  // The trip through timegm and gmtime_r fills in the weekday and the day of the year, from which
  // %G and %V are worked out; with just the date set, both would stay 0 and the weeks would come
  // out wrong.
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = 12;
  const time_t at = timegm(&tm);
  std::tm back{};
  gmtime_r(&at, &back);
  char text[32];
  std::strftime(text, sizeof text, format, &back);
  return text;
}

ArchiveDate DateOfDay(long day_number) {
  // Day 0 is 1970-01-01 here, so the calendar relies on DayNumberOf counting from that day. The
  // 43200 seconds aim at noon UTC.
  const time_t at = static_cast<time_t>(day_number) * 86400 + 43200;
  std::tm tm{};
  gmtime_r(&at, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Two years of nightly archives, newest first, with the gaps a board has:
// scattered missed nights, a missed fortnight and a missed month.
std::vector<ArchiveDate> TwoYearCalendar() {
  std::vector<ArchiveDate> dates;
  const long first = DayNumberOf({2025, 1, 1}), last = DayNumberOf({2026, 12, 31});
  for (long day = last; day >= first; --day) {
    const ArchiveDate date = DateOfDay(day);
    // The gaps leave all of August 2025 and the ISO week from 2026-03-09 without an archive, so a
    // rule that counted empty periods would run out too early.
    if (day % 11 == 0) continue;
    if (date.year == 2025 && date.month == 8) continue;
    if (date.year == 2026 && date.month == 3 && date.day >= 5 && date.day <= 19) continue;
    dates.push_back(date);
  }
  return dates;
}

struct Definition {
  RetentionRule rule;
  const char* key_format;
};

// The newest archive of each of the newest n keys: straight from the words.
void KeepNewestOfEach(const std::vector<ArchiveDate>& dates, long n, const Definition& definition,
                      std::vector<std::vector<KeptBy>>& expected) {
  std::map<std::string, long> seen;
  for (size_t at = 0; at < dates.size(); ++at) {
    const std::string key = Formatted(dates[at], definition.key_format);
    // A key already seen means an older archive of the same period, which uses up none of the n.
    // For n = 3, the dates 06-02, 06-01, 06-01, 05-31 get the daily ranks 1, 2, none, 3.
    if (seen.count(key) != 0) continue;
    const long nth = static_cast<long>(seen.size()) + 1;
    seen[key] = nth;
    if (nth <= n) expected[at].push_back({definition.rule, nth});
  }
}

std::vector<std::vector<KeptBy>> Expected(const std::vector<ArchiveDate>& dates,
                                          const RetentionRules& rules, const ArchiveDate& today) {
  std::vector<std::vector<KeptBy>> expected(dates.size());
  for (size_t at = 0; at < dates.size(); ++at) {
    if (at == 0) expected[at].push_back({RetentionRule::kNewest, 1});
    const long age = DayNumberOf(today) - DayNumberOf(dates[at]);
    // No value means no rule, while 0 is a rule that keeps an archive dated today. The age itself
    // goes into nth, not a rank.
    if (rules.keep_days && age <= *rules.keep_days) {
      expected[at].push_back({RetentionRule::kDays, age});
    }
    if (static_cast<long>(at) < rules.keep_last) {
      expected[at].push_back({RetentionRule::kLast, static_cast<long>(at) + 1});
    }
  }
  // In the order the module reports them.
  std::vector<std::vector<KeptBy>> bucketed[4];
  const std::pair<long, Definition> definitions[] = {
      {rules.keep_daily, {RetentionRule::kDaily, "%Y-%m-%d"}},
      {rules.keep_weekly, {RetentionRule::kWeekly, "%G-W%V"}},
      {rules.keep_monthly, {RetentionRule::kMonthly, "%Y-%m"}},
      {rules.keep_yearly, {RetentionRule::kYearly, "%Y"}},
  };
  for (int r = 0; r < 4; ++r) {
    bucketed[r].resize(dates.size());
    KeepNewestOfEach(dates, definitions[r].first, definitions[r].second, bucketed[r]);
  }
  for (size_t at = 0; at < dates.size(); ++at) {
    for (auto& rule : bucketed) {
      for (const KeptBy& kept : rule[at]) expected[at].push_back(kept);
    }
  }
  return expected;
}

std::string Described(const ArchiveDate& date, const std::vector<KeptBy>& kept_by) {
  std::string text = StampOf(date) + ":";
  for (const KeptBy& kept : kept_by) text += " " + TextOf(kept);
  return text;
}

TEST(RetentionTest, TwoYearsOfArchivesKeptAsTheRulesDefine) {
  const std::vector<ArchiveDate> dates = TwoYearCalendar();
  // The newest archive, 2026-12-31, is two days old on this date: keep_days = 0 matches nothing
  // and leaves it to kNewest, while keep_days = 30 reaches back to 2026-12-03.
  const ArchiveDate today{2027, 1, 2};
  const struct {
    const char* name;
    RetentionRules rules;
  } cases[] = {
      {"no rule: only the newest", {}},
      {"days", {.keep_days = 30}},
      {"days none old enough", {.keep_days = 0}},
      {"last", {.keep_last = 7}},
      {"daily", {.keep_daily = 14}},
      {"weekly across the missed fortnight", {.keep_weekly = 50}},
      {"monthly across the missed month", {.keep_monthly = 24}},
      {"yearly", {.keep_yearly = 5}},
      {"more days than there are archives", {.keep_daily = 100000}},
      {"the usual mix",
       {.keep_days = 10, .keep_daily = 7, .keep_weekly = 5, .keep_monthly = 12, .keep_yearly = 2}},
      {"overlapping last and weekly", {.keep_last = 20, .keep_weekly = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RetentionVerdict> verdicts = DecideRetention(dates, c.rules, today);
    const auto expected = Expected(dates, c.rules, today);
    ASSERT_EQ(verdicts.size(), dates.size());
    long kept = 0;
    for (size_t at = 0; at < dates.size(); ++at) {
      EXPECT_EQ(Described(dates[at], verdicts[at].kept_by), Described(dates[at], expected[at]));
      kept += verdicts[at].keep();
    }
    EXPECT_GE(kept, 1);
  }
}

// The weeks at a year's end belong to the year of their Thursday: the days
// from Monday 12-28-26 to Sunday 01-03-27 are one week, the 53rd of 2026.
TEST(RetentionTest, WeeksAreIsoWeeksAcrossTheNewYear) {
  const std::vector<ArchiveDate> dates = {{2027, 1, 4},   {2027, 1, 3},   {2027, 1, 1},
                                          {2026, 12, 28}, {2026, 12, 27}, {2026, 12, 21}};
  const std::vector<RetentionVerdict> verdicts =
      DecideRetention(dates, {.keep_weekly = 3}, {2027, 1, 4});
  // 01-04 opens week 1 of 2027, 01-03 is the newest of week 53 and 12-27 the newest of week 52;
  // the other three are older archives of those weeks.
  const bool kept[] = {true, true, false, false, true, false};
  for (size_t at = 0; at < dates.size(); ++at) {
    EXPECT_EQ(verdicts[at].keep(), kept[at]) << StampOf(dates[at]);
  }
  EXPECT_EQ(WeekStartOf({2027, 1, 3}), DayNumberOf({2026, 12, 28}));
  EXPECT_EQ(WeekStartOf({2026, 12, 28}), DayNumberOf({2026, 12, 28}));
}

// Two archives of one day (the archiver changed that day): only the first
// given, the one the run updates, is that day's.
TEST(RetentionTest, OneArchivePerDayWhenTwoShareADate) {
  const std::vector<ArchiveDate> dates = {{2026, 6, 2}, {2026, 6, 1}, {2026, 6, 1}, {2026, 5, 31}};
  const std::vector<RetentionVerdict> verdicts =
      DecideRetention(dates, {.keep_daily = 3}, {2026, 6, 2});
  // The second 06-01 takes no place in the count, so 05-31 is still the third day.
  const bool kept[] = {true, true, false, true};
  for (size_t at = 0; at < dates.size(); ++at) EXPECT_EQ(verdicts[at].keep(), kept[at]) << at;
}

TEST(RetentionTest, TextsNameTheRuleAndItsCount) {
  // The numbers cover the ordinal endings: 11 takes "th" although it ends in 1, and 21 takes "st".
  EXPECT_EQ(TextOf({RetentionRule::kWeekly, 2}), "--keep-weekly (2nd week)");
  EXPECT_EQ(TextOf({RetentionRule::kMonthly, 11}), "--keep-monthly (11th month)");
  EXPECT_EQ(TextOf({RetentionRule::kLast, 21}), "--keep-last (21st newest)");
  EXPECT_EQ(TextOf({RetentionRule::kDays, 0}), "--keep-days (0 days old)");
}

}  // namespace
