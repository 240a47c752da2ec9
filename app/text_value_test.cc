/*
 * Tests joining and both sides of the length limit. The stops end the process, so they run as
 * death tests that expect exit code 5.
 */
#include "app/text_value.h"

#include <gtest/gtest.h>

#include <string>

#include "system/error_stop_testing.h"

namespace {

using ::testing::ExitedWithCode;

TEST(ConcatTest, JoinsThePiecesWithNothingBetween) {
  EXPECT_EQ(Concat({}), "");
  EXPECT_EQ(Concat({"del ", "C:\\BAK\\", "", "USERS", " > NUL"}), "del C:\\BAK\\USERS > NUL");
}

TEST(ConcatTest, AllowsAFullTextValueAndStopsOneBytePastIt) {
  const std::string half(16384, 'a');
  // 16,384 and 16,383 make exactly 32,767; two halves make 32,768, one too many.
  EXPECT_EQ(Concat({half, std::string(16383, 'b')}).size(), 32767u);
  EXPECT_EXIT(
      {
        StartAsRunWithoutOutput();
        Concat({half, half});
      },
      ExitedWithCode(5), "");
}

TEST(AppendTextTest, GrowsUpToTheLimitAndStopsPastIt) {
  std::string text(32766, 'a');
  AppendText(text, "b");
  EXPECT_EQ(text.size(), 32767u);
  EXPECT_EQ(text.back(), 'b');
  // An empty piece still fits a full text, as 0 is not more than the 0 bytes left.
  AppendText(text, "");
  EXPECT_EXIT(
      {
        StartAsRunWithoutOutput();
        AppendText(text, "c");
      },
      ExitedWithCode(5), "");
}

}  // namespace
