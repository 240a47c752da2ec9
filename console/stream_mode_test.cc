// Stream mode: what reaches standard output, and what the model keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "console/screen.h"

namespace {

// Standard output is a file, read back by the tests.
class StreamModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/console_stream_XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    unlink(name);
    StartConsoleWithoutTerminal(25, 80, true, fd_);
  }
  void TearDown() override { close(fd_); }
  std::string Output() const {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    off_t offset = 0;
    while ((got = pread(fd_, buffer, sizeof buffer, offset)) > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
    return bytes;
  }
  int fd_ = -1;
};

TEST_F(StreamModeTest, PrintLineEndsEveryLineWithCrLf) {
  PrintLine("abc");
  EXPECT_EQ(Output(), "abc\r\n");
  PrintText("a\nb\rc\fd\ve");
  EXPECT_EQ(Output(), "abc\r\na\r\nb\r\nc\fd\ve");
  EXPECT_EQ(TheScreen().stream_column, 2);
}

TEST_F(StreamModeTest, FitRuleUsesTheStreamColumn) {
  PrintText(std::string(75, 'a'));
  PrintText("12345");  // fits the five left
  EXPECT_EQ(TheScreen().stream_column, 81);
  PrintText("");   // nothing left, but nothing to fit
  PrintText("6");  // no room: a line end first
  EXPECT_EQ(Output(), std::string(75, 'a') + "12345\r\n6");
  PrintLine(std::string(100, 'b'));  // a fresh line, but no wrapping in a stream
  EXPECT_EQ(Output().substr(83), "\r\n" + std::string(100, 'b') + "\r\n");
}

TEST_F(StreamModeTest, TabAdvancesTheStreamColumnToTheNextStop) {
  PrintText("\t");
  EXPECT_EQ(TheScreen().stream_column, 9);
  PrintText("abc\t");
  EXPECT_EQ(TheScreen().stream_column, 17);
  EXPECT_EQ(Output(), "\tabc\t");
}

TEST_F(StreamModeTest, PrintingLeavesTheModelAloneWhileClearMoveAndColoursAct) {
  PrintLine("abc");
  EXPECT_EQ(TheScreen().grid.At(1, 1).character, ' ');
  EXPECT_EQ(TheScreen().row, 1);
  SetViewport(0, 99);  // does nothing at all, not even the check
  SetViewport(11, 19);
  EXPECT_EQ(TheScreen().viewport_top, 1);
  EXPECT_EQ(TheScreen().viewport_bottom, 24);
  MoveCursor(20, 5);
  SetColours(15, 0);
  ClearScreen();
  EXPECT_EQ(TheScreen().row, 1);
  EXPECT_EQ(TheScreen().attribute, 15);
  EXPECT_EQ(Output(), "abc\r\n");
}

TEST_F(StreamModeTest, SystemOutputGoesOutUnchanged) {
  WriteThroughSystem("\r\nReport\r\n");
  EXPECT_EQ(Output(), "\r\nReport\r\n");
}

// Held text waits in order; a command handed the screen, or the release,
// gets it out before anything else is written.
TEST_F(StreamModeTest, HeldTextGoesOutWholeAtTheNextFlushPoint) {
  PrintText("before ");
  HoldOutput();
  PrintLine("one");
  WriteThroughSystem("two");
  EXPECT_EQ(Output(), "before ");
  HandOverScreen();
  EXPECT_EQ(Output(), "before one\r\ntwo");
  TakeBackScreen();
  PrintText(" three");
  EXPECT_EQ(Output(), "before one\r\ntwo") << "still held";
  ReleaseOutput();
  EXPECT_EQ(Output(), "before one\r\ntwo three");
  PrintText("!");
  EXPECT_EQ(Output(), "before one\r\ntwo three!");
}

TEST_F(StreamModeTest, AFailingWriteIsIgnored) {
  StartConsoleWithoutTerminal(25, 80, true, -1);
  PrintLine("lost");
  EXPECT_EQ(TheScreen().stream_column, 1);
}

}  // namespace
