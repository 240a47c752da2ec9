/*
 * Plays a device's answers to WriteAllThrough through FakeWrite, then compares the bytes taken,
 * the result and errno. The script and its position are globals, because a plain function pointer
 * carries no state, and each case resets them first.
 */
#include "host/host_io.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the fake device took, and the answers it gives in turn: a count
// (capped at what was asked) or -errno; past the list it takes everything.
std::string taken;
std::vector<ssize_t> answers;
size_t next_answer = 0;

ssize_t FakeWrite(int, const void* bytes, size_t size) {
  ssize_t answer = next_answer < answers.size() ? answers[next_answer++] : ssize_t(size);
  if (answer < 0) {
    errno = static_cast<int>(-answer);
    return -1;
  }
  // An answer larger than the request would otherwise read past the end of the bytes.
  answer = std::min(answer, ssize_t(size));
  taken.append(static_cast<const char*>(bytes), static_cast<size_t>(answer));
  return answer;
}

TEST(WriteAllTest, TakesUpShortAndInterruptedWritesAndEndsOnOneThatTakesNothing) {
  const struct {
    const char* what;
    std::vector<ssize_t> answers;
    bool written;
    std::string taken;
    int error;
  } cases[] = {
      {"one write", {}, true, "abcdef", 0},
      {"a byte at a time", {1, 1, 1, 1, 1, 1}, true, "abcdef", 0},
      {"interrupted between parts", {2, -EINTR, -EINTR, 4}, true, "abcdef", 0},
      {"takes nothing", {2, 0}, false, "ab", EIO},
      {"takes nothing at first", {0}, false, "", EIO},
      {"fails", {3, -ENOSPC}, false, "abc", ENOSPC},
  };
  for (const auto& c : cases) {
    taken.clear();
    answers = c.answers;
    next_answer = 0;
    errno = 0;
    // FakeWrite ignores the descriptor, so 7 need not be open.
    EXPECT_EQ(WriteAllThrough(FakeWrite, 7, "abcdef"), c.written) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
    if (!c.written) {
      EXPECT_EQ(errno, c.error) << c.what;
    }
  }
}

}  // namespace
