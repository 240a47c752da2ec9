/*
 * Checks the steps that turn arguments, date text and archiver word into run values, with no board
 * or file involved. The cases are mostly tables of input and expected output, and many are near
 * misses, since a stray blank or a lower-case letter has to change the result.
 */
#include "app/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The empty argument in the fourth case still counts, so the blank joining it to DISPLAY leads the
// tail; blanks inside an argument are kept.
TEST(CommandTailTest, JoinsTheArgumentsBySingleBlanks) {
  struct Case {
    std::vector<const char*> argv;
    const char* tail;
  } cases[] = {
      {{"vaultix"}, ""},
      {{"vaultix", "display"}, "display"},
      {{"vaultix", "DISPLAY", "ALL"}, "DISPLAY ALL"},
      {{"vaultix", "", "DISPLAY"}, " DISPLAY"},
      {{"vaultix", "two  blanks"}, "two  blanks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandTailOf(static_cast<int>(c.argv.size()), c.argv.data()), c.tail);
  }
}

// A blank at the end stays part of the word, which later keeps it from matching a row of the
// output table.
TEST(CommandWordTest, DropsLeadingBlanksAndRaisesLetters) {
  struct Case {
    const char* tail;
    const char* word;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"display", "DISPLAY"},
      {"  DISPLAY", "DISPLAY"},
      {"DISPLAY ", "DISPLAY "},
      {"display all", "DISPLAY ALL"},
      {"\tdisplay", "\tDISPLAY"},
      {"NoDisplay", "NODISPLAY"},
      // Only a to z: digits, punctuation and bytes above 127 stay.
      {"a1-z\xE4", "A1-Z\xE4"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandWordOf(c.tail), c.word) << c.tail;
}

// Lower-case display is Other because OutputChoiceFor compares as is; raising the letters is
// CommandWordOf's part.
TEST(OutputChoiceTest, TheExactWordDecides) {
  struct Case {
    const char* word;
    OutputMode mode;
    const char* redirect;
  } cases[] = {
      {"DISPLAY", OutputMode::Display, " "},          {"", OutputMode::Default, " > NUL"},
      {"NODISPLAY", OutputMode::NoDisplay, " > nul"}, {"DISPLAY ", OutputMode::Other, ""},
      {"DISPLAY ALL", OutputMode::Other, ""},         {"display", OutputMode::Other, ""},
      {"NODISPLAYX", OutputMode::Other, ""},
  };
  for (const Case& c : cases) {
    const OutputChoice choice = OutputChoiceFor(c.word);
    EXPECT_EQ(choice.mode, c.mode) << '"' << c.word << '"';
    EXPECT_EQ(choice.redirect, c.redirect) << '"' << c.word << '"';
  }
}

TEST(DateStampTest, IsMonthDayAndTwoDigitYear) {
  EXPECT_EQ(DateStampOf("03-07-1994"), "03-07-94");
  EXPECT_EQ(DateStampOf("12-31-1999"), "12-31-99");
  EXPECT_EQ(DateStampOf("01-01-2000"), "01-01-00");
}

TEST(ArchiveCommandTest, NamesTheDaysArchiveForTheThreeArchivers) {
  struct Case {
    const char* archiver;
    const char* command;
  } cases[] = {
      {"ZIP", "pkzip -ex C:\\BAK\\12-21-93 "},
      {"ARJ", "arj a C:\\BAK\\12-21-93 "},
      {"PAK", "pak a C:\\BAK\\12-21-93 "},
      {"zip", ""},
      {"NONE", ""},
      {"", ""},
      {"ZIP ", ""},
  };
  for (const Case& c : cases) {
    // The directory ends in a backslash because ArchiveCommandFor joins it to the date stamp
    // without adding a separator.
    EXPECT_EQ(ArchiveCommandFor(c.archiver, "C:\\BAK\\", "12-21-93"), c.command) << c.archiver;
  }
}

TEST(BranchTest, OnlyNoneInCapitalsTakesTheCopyOnlyRun) {
  EXPECT_TRUE(TakesCopyOnlyRun("NONE"));
  for (const char* archiver : {"none", "None", "NONE ", " NONE", "", "ZIP"}) {
    EXPECT_FALSE(TakesCopyOnlyRun(archiver)) << '"' << archiver << '"';
  }
}

}  // namespace
