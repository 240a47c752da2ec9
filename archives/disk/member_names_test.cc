#include <gtest/gtest.h>

#include "archives/disk/unpack.h"

namespace {

// Only such a name is ever created in a directory: an archive's member
// names are whatever its maker wrote.
TEST(MemberNamesTest, OnlyPlainDosNamesAreUnpacked) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {
      {"USERS", true},       {"USERS.INF", true},    {"users.inf", true},
      {"CNAMES.@@@", true},  {"DIR.LST", true},      {"", false},
      {".", false},          {"..", false},          {"../USERS", false},
      {"MAIN/USERS", false}, {"/etc/passwd", false}, {"LONGFILENAME.TXT", false},
      {"USERS.INFO", false}, {"A\nB", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainMemberName(c.name), c.plain) << c.name;
}

}  // namespace
