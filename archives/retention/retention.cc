/*
 * Decides which rules keep each dated archive, and words those reasons. DecideRetention walks the
 * dates once; the calendar rules turn a date into a number for its day, week, month or year and
 * keep the first archive met with a new number. The rules count independently, so one archive can
 * be kept by several, and an empty kept_by means that none keeps it.
 */
#include "archives/retention/retention.h"

#include <array>

namespace {

struct Bucketed {
  RetentionRule rule;
  long count;
  long (*bucket)(const ArchiveDate&);
};

long DayOf(const ArchiveDate& date) {
  return DayNumberOf(date);
}
long MonthOf(const ArchiveDate& date) {
  // December 2024 gives 24300 and January 2025 gives 24301, so the same month of two years stays
  // apart.
  return date.year * 12L + date.month;
}
long YearOf(const ArchiveDate& date) {
  return date.year;
}

std::string Ordinal(long n) {
  const long last_two = n % 100, last = n % 10;
  const char* suffix = "th";
  // 11, 12 and 13 take th, and so does 111, while 21 becomes 21st.
  if (last_two < 11 || last_two > 13) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

}  // namespace

long WeekStartOf(const ArchiveDate& date) {
  const long day = DayNumberOf(date);
  // Day 0, 1970-01-01, was a Thursday.
  const long since_monday = ((day + 3) % 7 + 7) % 7;
  // The second % 7 above is for days before 1970: day -4, a Sunday, gives 6 and so the Monday at
  // day -10.
  return day - since_monday;
}

// The dates must come newest first, as a rule remembers just the last number it met; verdicts come
// back in the same order.
std::vector<RetentionVerdict> DecideRetention(const std::vector<ArchiveDate>& newest_first,
                                              const RetentionRules& rules,
                                              const ArchiveDate& today) {
  std::array bucketed = {
      Bucketed{RetentionRule::kDaily, rules.keep_daily, DayOf},
      Bucketed{RetentionRule::kWeekly, rules.keep_weekly, WeekStartOf},
      Bucketed{RetentionRule::kMonthly, rules.keep_monthly, MonthOf},
      Bucketed{RetentionRule::kYearly, rules.keep_yearly, YearOf},
  };
  std::array<std::optional<long>, bucketed.size()> last_bucket;
  std::array<long, bucketed.size()> kept{};
  const long today_number = DayNumberOf(today);

  std::vector<RetentionVerdict> verdicts(newest_first.size());
  for (size_t at = 0; at < newest_first.size(); ++at) {
    const ArchiveDate& date = newest_first[at];
    std::vector<KeptBy>& by = verdicts[at].kept_by;
    if (at == 0) by.push_back({RetentionRule::kNewest, 1});
    // With keep_days 7, an archive 7 days old stays and one of 8 days is not kept by this rule.
    if (rules.keep_days && today_number - DayNumberOf(date) <= *rules.keep_days) {
      by.push_back({RetentionRule::kDays, today_number - DayNumberOf(date)});
    }
    if (static_cast<long>(at) < rules.keep_last) {
      by.push_back({RetentionRule::kLast, static_cast<long>(at) + 1});
    }
    for (size_t r = 0; r < bucketed.size(); ++r) {
      if (kept[r] >= bucketed[r].count) continue;
      const long bucket = bucketed[r].bucket(date);
      // With keep_monthly 2 and archives of 10 March, 2 March, 27 February and 31 January, this
      // rule keeps the first and third. Months without an archive use up none of the count.
      if (last_bucket[r] == bucket) continue;
      last_bucket[r] = bucket;
      by.push_back({bucketed[r].rule, ++kept[r]});
    }
  }
  return verdicts;
}

// For kDays nth is an age in days; for the rules worded with Ordinal it is a rank from 1.
std::string TextOf(const KeptBy& kept) {
  switch (kept.rule) {
    case RetentionRule::kNewest:
      return "the newest archive";
    case RetentionRule::kNewestWhole:
      return "the newest whole and complete archive";
    case RetentionRule::kDays:
      return "--keep-days (" + std::to_string(kept.nth) + " days old)";
    case RetentionRule::kLast:
      return "--keep-last (" + Ordinal(kept.nth) + " newest)";
    case RetentionRule::kDaily:
      return "--keep-daily (" + Ordinal(kept.nth) + " day)";
    case RetentionRule::kWeekly:
      return "--keep-weekly (" + Ordinal(kept.nth) + " week)";
    case RetentionRule::kMonthly:
      return "--keep-monthly (" + Ordinal(kept.nth) + " month)";
    case RetentionRule::kYearly:
      return "--keep-yearly (" + Ordinal(kept.nth) + " year)";
  }
  return "";
}
