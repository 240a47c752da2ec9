/*
 * Runs the readers of the environment against tables of settings, one entry set at a time.
 * EntryForTest sets the entry for a single pass of the loop, and its destructor puts the old state
 * back before the next.
 */
#include "host/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// An entry set, or unset, for one case and put back afterwards.
class EntryForTest {
 public:
  EntryForTest(const char* name, const char* value) : name_(name) {
    // Copied before the entry changes, since setenv may invalidate what getenv returned. An entry
    // that was unset leaves was_ empty and is unset again at the end.
    if (const char* was = getenv(name)) was_ = was;
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EntryForTest() { was_ ? setenv(name_, was_->c_str(), 1) : unsetenv(name_); }
  EntryForTest(const EntryForTest&) = delete;
  EntryForTest& operator=(const EntryForTest&) = delete;

 private:
  // Borrowed, so the name has to outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> was_;
};

TEST(EnvironmentTest, TheTemporaryDirectoryIsTmpdirOnlyWhenAbsolute) {
  const struct {
    const char* tmpdir;  // nullptr: unset
    const char* taken;
  } cases[] = {
      {nullptr, "/tmp"},   {"", "/tmp"},          {"/var/tmp", "/var/tmp"},
      {"scratch", "/tmp"}, {"./scratch", "/tmp"},
  };
  for (const auto& c : cases) {
    EntryForTest entry("TMPDIR", c.tmpdir);
    EXPECT_EQ(TemporaryDirectory(), c.taken) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(EnvironmentTest, TheToolLimitsAreWholePositiveNumbersOrNothing) {
  // 4294967326 is 2^32 + 30 and would pass for 30 if cut to 32 bits; 1000000000 is the largest
  // number taken.
  const struct {
    const char* setting;  // nullptr: unset
    std::optional<int> seconds;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"30", 30},
      {"1", 1},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"30abc", std::nullopt},
      {"1.5", std::nullopt},
      {"1000000000", 1000000000},
      {"4294967326", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  const struct {
    const char* name;
    std::optional<int> (*read)();
  } limits[] = {
      {"VAULTIX_TOOL_TIME_LIMIT", ToolTimeLimitSetting},
      {"VAULTIX_TOOL_STALL_LIMIT", ToolStallLimitSetting},
  };
  for (const auto& limit : limits) {
    for (const auto& c : cases) {
      EntryForTest entry(limit.name, c.setting);
      EXPECT_EQ(limit.read(), c.seconds)
          << limit.name << "=" << (c.setting ? c.setting : "(unset)");
    }
  }
}

}  // namespace
