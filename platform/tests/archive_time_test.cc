#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// A board that has not changed for a month still gets a backup dated today,
// so that a retention job going by modification time keeps it.
TEST(ArchiveTimeTest, AnUpdatedArchiveCarriesTheTimeOfTheUpdate) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* archive;
  } cases[] = {
      {"pkzip", {"-ex", "DAY", "USERS"}, "DAY.ZIP"},
      {"arj", {"a", "DAY", "USERS"}, "DAY.ARJ"},
      {"pak", {"a", "DAY", "USERS"}, "DAY.PAK"},
  };
  const std::time_t month_ago = std::time(nullptr) - 30 * 24 * 3600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    TempDir dir;
    dir.Write("USERS", "a month's worth of the same records\r\n");
    SetModificationTime(dir / "USERS", month_ago);
    for (int update = 0; update < 2; ++update) {
      const std::time_t before = std::time(nullptr);
      const ProgramResult result = RunBuilt(c.tool, c.args, dir.path());
      ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
      EXPECT_GE(ModificationTime(dir / c.archive), before) << "update " << update;
    }
  }
}

}  // namespace
