/*
 * Checks the escaping against a table of inputs and exact outputs, then once more with line feeds
 * kept.
 */
#include "host/shown_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownTextTest, ControlsAreEscapedAndOtherTextPasses) {
  // Some literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // the 1 after \x9b would become part of the escape.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"USERS.INF", "USERS.INF"},
      {"MAIN\\USERS", "MAIN\\USERS"},
      {"USERS.INF\x1b[2J", "USERS.INF\\x1b[2J"},
      {"USERS.INF\x9b"
       "1m",
       "USERS.INF\\x9b1m"},
      {"DLPATH.LST\xc2\x9b"
       "2J",
       "DLPATH.LST\\xc2\\x9b2J"},
      {"a\tb\rc\x7f", "a\\x09b\\x0dc\\x7f"},
      {"line\nfeed", "line\\x0afeed"},
      {"caf\xc3\xa9 \xc4\x80 \xe2\x82\xac", "caf\xc3\xa9 \xc4\x80 \xe2\x82\xac"},  // é Ā €
      {"\xc2\xa0", "\xc2\xa0"},                    // no-break space: past the C1 range
      {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},  // bytes of no sequence
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.shown;
  // Keeping line ends spares only the line feed; the ESC after it is still escaped.
  EXPECT_EQ(ShownText("two\nlines\x1b", true), "two\nlines\\x1b");
}

}  // namespace
