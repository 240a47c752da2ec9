// The check of what an update left against the old archive and the files
// given.
#include "formats/stored_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The CRCs need not belong to real data, since the check only compares them. The three USERS
// values share a name and differ in size and CRC, so they stand for the file as given, a copy cut
// short and the member from before.
const StoredMember kUsers{"USERS", 40'000, 0x816a};
const StoredMember kCnames{"CNAMES", 19, 0x1234};
const StoredMember kShortUsers{"USERS", 28'672, 0x820c};
const StoredMember kOldUsers{"USERS", 39'000, 0x4321};

// Each case runs one update through WhatTheUpdateLost. The same three lists can be right for one
// kind and wrong for another: an old USERS left in place fails under kAdd but passes under
// kUpdate, while a short copy fails under kUpdate too, as it matches neither the file nor the old
// member.
TEST(WhatTheUpdateLostTest, EveryMemberBeforeAndEveryFileGivenAsRead) {
  const struct {
    const char* what;
    std::vector<StoredMember> old, given, now;
    UpdateKind kind;
    const char* lost;  // a piece of the answer; "" for none
  } cases[] = {
      {"added to a new archive", {}, {kUsers}, {kUsers}, UpdateKind::kAdd, ""},
      {"added beside a member", {kCnames}, {kUsers}, {kCnames, kUsers}, UpdateKind::kAdd, ""},
      {"replaced", {kOldUsers, kCnames}, {kUsers}, {kUsers, kCnames}, UpdateKind::kAdd, ""},
      {"names compare as DOS names",
       {},
       {{"USERS.inf", 1, 2}},
       {{"USERS.INF", 1, 2}},
       UpdateKind::kAdd,
       ""},
      {"stored short",
       {kCnames},
       {kUsers},
       {kCnames, kShortUsers},
       UpdateKind::kAdd,
       "USERS is stored as 28672 bytes"},
      {"not stored", {kCnames}, {kUsers}, {kCnames}, UpdateKind::kAdd, "USERS is not in it"},
      {"an earlier member dropped",
       {kCnames},
       {kUsers},
       {kUsers},
       UpdateKind::kAdd,
       "CNAMES, which it held before"},
      {"an earlier member changed",
       {kCnames},
       {kUsers},
       {{"CNAMES", 0, 0}, kUsers},
       UpdateKind::kAdd,
       "CNAMES changed"},
      {"stored twice, once short",
       {},
       {kUsers},
       {kUsers, kShortUsers},
       UpdateKind::kAdd,
       "USERS is stored as 28672"},
      {"left as it was by a, which always replaces",
       {kOldUsers},
       {kUsers},
       {kOldUsers},
       UpdateKind::kAdd,
       "USERS is stored as 39000"},
      {"left as it was by u: not newer",
       {kOldUsers},
       {kUsers},
       {kOldUsers},
       UpdateKind::kUpdate,
       ""},
      {"not added by f: not there before",
       {kCnames},
       {kUsers},
       {kCnames},
       UpdateKind::kFreshen,
       ""},
      {"stored short by u",
       {kOldUsers},
       {kUsers},
       {kShortUsers},
       UpdateKind::kUpdate,
       "USERS is stored as 28672"},
      {"dropped by f", {kOldUsers}, {kUsers}, {}, UpdateKind::kFreshen, "USERS is not in it"},
  };
  for (const auto& c : cases) {
    const std::string lost = WhatTheUpdateLost(c.old, c.given, c.now, c.kind);
    // An expected "" needs a comparison of its own: find("") succeeds in any string, so the search
    // below would pass whatever was reported.
    if (std::string(c.lost).empty()) {
      EXPECT_EQ(lost, "") << c.what;
    } else {
      // Only a piece is looked for, so a case need not spell out the sizes and CRCs in the rest of
      // the message.
      EXPECT_NE(lost.find(c.lost), std::string::npos) << c.what << ": " << lost;
    }
  }
}

}  // namespace
