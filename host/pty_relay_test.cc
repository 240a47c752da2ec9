// The switch to a board's owner never hands over a terminal the relay did
// not make: a program that switched without it stops instead.
#include "host/pty_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/board_owner.h"
#include "tests/support/temp_dir.h"

namespace {

// In a child: the terminal as given, then the switch; what it said comes
// back through the pipe.
std::string SwitchIn(const std::string& board, bool on_a_terminal) {
  int said[2];
  if (pipe(said) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(said[0]);
    setsid();
    int master = -1, slave = -1;
    const int null = open("/dev/null", O_RDWR);
    if (on_a_terminal) {
      if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(1);
      ioctl(slave, TIOCSCTTY, 0);
    }
    for (int fd : {0, 1, 2}) dup2(on_a_terminal ? slave : null, fd);
    const std::string why = BecomeBoardOwner(board) + ".";
    if (write(said[1], why.data(), why.size()) < 0) _exit(1);
    _exit(0);
  }
  close(said[1]);
  std::string why;
  char buffer[512];
  for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;) {
    why.append(buffer, static_cast<size_t>(got));
  }
  close(said[0]);
  waitpid(child, nullptr, 0);
  return why;
}

TEST(PtyRelayTest, TheSwitchRefusesWhileATerminalNotItsOwnIsHeld) {
  if (geteuid() != 0) GTEST_SKIP() << "the switch needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir board;
  ASSERT_EQ(chown(board.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string refused = SwitchIn(board.path(), true);
  EXPECT_NE(refused.find("the terminal would stay within its reach (it is not relayed)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(SwitchIn(board.path(), false), ".") << "without a terminal the switch is done";
}

}  // namespace
