/*
 * Feeds sample arj and nomarch output to the two parsers and compares the verdicts field by field,
 * in order. Each test is a table of cases run through ExpectVerdicts, which puts the case's label
 * into every failure message. The cases cover whole and damaged members, line ends, and text that
 * must yield no verdict.
 */
#include "archives/disk/tool_output.h"

#include <gtest/gtest.h>

namespace {

struct OutputCase {
  const char* what;
  std::string output;
  std::vector<ToolVerdict> expected;
};

void ExpectVerdicts(const std::vector<ToolVerdict>& got, const OutputCase& c) {
  // ASSERT leaves this helper on a count mismatch, before the loop could index past the shorter
  // vector; the caller still goes on to its next case.
  ASSERT_EQ(got.size(), c.expected.size()) << c.what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, c.expected[i].name) << c.what;
    EXPECT_EQ(got[i].intact, c.expected[i].intact) << c.what;
    EXPECT_EQ(got[i].said, c.expected[i].said) << c.what;
  }
}

TEST(ToolOutputTest, ArjSaysPerMemberWhetherItCameOutWhole) {
  // No banner line starts with "Extracting ", so putting it before the member lines must add no
  // verdict.
  const std::string banner =
      "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n\n"
      "Processing archive: ../source/ARCHIVE.ARJ\n"
      "Archive created: 2026-12-24 22:08:57, modified: 2026-12-24 22:08:57\n";
  const OutputCase cases[] = {
      {"all whole",
       banner + "Extracting USERS                       OK        \n"
                "Extracting CNAMES.@@@                  OK        \n     2 file(s)\n",
       {{"USERS", true, "OK"}, {"CNAMES.@@@", true, "OK"}}},
      {"a damaged member",
       banner + "Extracting USERS                       CRC error!\n"
                "Extracting USERS.INF                   OK        \n"
                "     1 file(s)\n\nFound     1 error(s)!\n",
       {{"USERS", false, "CRC error!"}, {"USERS.INF", true, "OK"}}},
      {"CR LF line ends", banner + "Extracting DIR.LST   OK\r\n", {{"DIR.LST", true, "OK"}}},
      {"a line without a verdict", banner + "Extracting DIR.LST\n", {}},
      {"no archive", "ARJ32 v 3.10\nCan't find ../source/ARCHIVE.ARJ\n", {}},
  };
  for (const OutputCase& c : cases) ExpectVerdicts(ArjVerdicts(c.output), c);
}

TEST(ToolOutputTest, NomarchSaysPerMemberWhetherItCameOutWhole) {
  // Names are padded before the tab as well, so "CNAMES      " must come back as "CNAMES", and the
  // comma and blanks in "test failed, bad CRC" must survive.
  const OutputCase cases[] = {
      {"all whole",
       "CNAMES      \tok\nUSERS.INF   \tok\n",
       {{"CNAMES", true, "ok"}, {"USERS.INF", true, "ok"}}},
      {"a damaged member",
       "CNAMES      \ttest failed, bad CRC\nDIR.LST     \tok\n",
       {{"CNAMES", false, "test failed, bad CRC"}, {"DIR.LST", true, "ok"}}},
      {"no final line end", "MAIN.PTH    \tok", {{"MAIN.PTH", true, "ok"}}},
      {"messages without a tab", "nomarch: bad archive\n\n", {}},
  };
  for (const OutputCase& c : cases) ExpectVerdicts(NomarchVerdicts(c.output), c);
}

}  // namespace
