/*
 * Checks wildcard matching from a table of pattern, name and expected answer, without touching the
 * disk.
 */
#include "platform/command/del_command.h"

#include <gtest/gtest.h>

namespace {

// "USERS?.INF" is compared as "USERS?  INF", where the "?" meets a blank in USERS.INF and the 1 in
// USERS1.INF. "USER?.INF" has a blank where USERS1.INF has its 1, so it fails.
TEST(MatchesDosWildcardTest, FieldByFieldAsDosCompares) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "USERS.INF", true},
      {"*.*", "USERS", true},
      {"*.INF", "USERS.INF", true},
      {"*.INF", "USERS.IBK", false},
      {"*.i*", "USERS.INF", true},
      {"USERS.*", "USERS", true},
      {"USERS.*", "USERS2.INF", false},
      {"*", "USERS", true},
      {"*", "USERS.INF", false},
      {"US?RS.INF", "USERS.INF", true},
      {"USERS?.INF", "USERS.INF", true},  // "?" fits no character at the end
      {"USERS?.INF", "USERS1.INF", true},
      {"USER?.INF", "USERS1.INF", false},
      {"U*S.INF", "UXXXX.INF", true},  // what follows "*" in a field is ignored
      {"12-21-93.*", "12-21-93.ZIP", true},
      {"?????????.*", "ABCDEFGH.I", true},
      {"CNAMES.@@?", "CNAMES.@@@", true},
      {"CNAMES.@@?", "CNAMES.ADD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesDosWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
