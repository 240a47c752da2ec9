// Which dated archives to keep: the rules a sysop gives prune, decided from
// the dates alone so that any tool that keeps dated copies can share them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archives/disk/archive_dates.h"

struct RetentionRules {
  std::optional<long> keep_days;  // archives at most this many days old
  long keep_last = 0;             // the newest this many archives
  // The newest archive of each of the newest N days, ISO weeks (Monday to
  // Sunday, numbered by the year of their Thursday), months and years that
  // hold an archive.
  long keep_daily = 0, keep_weekly = 0, keep_monthly = 0, keep_yearly = 0;
};

enum class RetentionRule {
  kNewest,
  kNewestWhole,
  kDays,
  kLast,
  kDaily,
  kWeekly,
  kMonthly,
  kYearly
};

struct KeptBy {
  RetentionRule rule;
  long nth = 0;  // 1 for the newest archive (or day, week, ...) the rule keeps
};

struct RetentionVerdict {
  std::vector<KeptBy> kept_by;  // every rule that keeps it; empty: remove it
  bool keep() const { return !kept_by.empty(); }
};

// One verdict per date, in the order given, which must be newest first; the
// first is always kept.  Each rule counts on its own, so an archive one rule
// keeps still counts for the others.
std::vector<RetentionVerdict> DecideRetention(const std::vector<ArchiveDate>& newest_first,
                                              const RetentionRules& rules,
                                              const ArchiveDate& today);

// "kept by --keep-weekly (2nd week)", "the newest archive", ...
std::string TextOf(const KeptBy& kept);

// The Monday that begins the ISO week of the date, as a day number.
long WeekStartOf(const ArchiveDate& date);
