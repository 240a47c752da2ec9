/*
 * Checks the line parser and the null device name against tables of inputs. The parser's good
 * lines are compared field by field, its bad ones only for the error flag.
 */
#include "platform/command/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty input or output in a row means that the line has no such redirection.
TEST(ParseCommandLineTest, WordsAndRedirectionsWhereverTheyStand) {
  using Words = std::vector<std::string>;
  const struct {
    const char* line;
    Words words;
    const char* input;
    const char* output;
    bool append;
  } cases[] = {
      {"dupekit a b", {"dupekit", "a", "b"}, "", "", false},
      {"dupekit a b  > NUL", {"dupekit", "a", "b"}, "", "NUL", false},
      {"> out dupekit a", {"dupekit", "a"}, "", "out", false},
      {"dupekit >out a", {"dupekit", "a"}, "", "out", false},
      {"dupekit a>>log b", {"dupekit", "a", "b"}, "", "log", true},
      {"sort < in > out", {"sort"}, "in", "out", false},
      {"sort<in>>out", {"sort"}, "in", "out", true},
      {"x > a > b", {"x"}, "", "b", false},
      {"cmd\targ ", {"cmd", "arg"}, "", "", false},
      {"   ", {}, "", "", false},
      {"> only", {}, "", "only", false},
      {"cmd a;b $(touch X) && `q` \"x y\" |",
       {"cmd", "a;b", "$(touch", "X)", "&&", "`q`", "\"x", "y\"", "|"},
       "",
       "",
       false},
  };
  // Each check prints its line, since all rows share the same code.
  for (const auto& c : cases) {
    CommandLine line = ParseCommandLine(c.line);
    EXPECT_FALSE(line.syntax_error) << c.line;
    EXPECT_EQ(line.words, c.words) << c.line;
    EXPECT_EQ(line.input, c.input) << c.line;
    EXPECT_EQ(line.output, c.output) << c.line;
    EXPECT_EQ(line.append, c.append) << c.line;
  }
}

// In "cmd >> > x" the first redirection finds the second sign where its name should start, so the
// x after it does not help.
TEST(ParseCommandLineTest, ARedirectionWithoutFileIsASyntaxError) {
  for (const char* line : {"cmd >", "cmd > ", "cmd < ", "cmd >> > x", "cmd > < x"}) {
    EXPECT_TRUE(ParseCommandLine(line).syntax_error) << line;
  }
}

// One colon at the end is dropped before the three letters are compared, so "NUL:" passes;
// "NUL.TXT" is too long and stays a file name.
TEST(IsNullDeviceTest, NulInAnyCase) {
  for (const char* name : {"NUL", "nul", "Nul", "NUL:"}) EXPECT_TRUE(IsNullDevice(name)) << name;
  for (const char* name : {"NULL", "NU", "", "xNUL", "NUL.TXT"}) {
    EXPECT_FALSE(IsNullDevice(name)) << name;
  }
}

}  // namespace
