/*
 * Keeps the device number of the run's own terminal and judges the terminals this process holds
 * against it. NoteOwnTerminal fills the state shared by the checks and comes before
 * CloseOtherTerminals, which otherwise closes every terminal above descriptor 2.
 * WhyATerminalWouldBeLeft then looks at the standard three and at the controlling terminal, and
 * adds the reason left by NoteRelayFailure.
 */
#include "host/own_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/host_io.h"
#include "host/unique_fd.h"

namespace {

bool g_own_terminal_known = false;
dev_t g_own_terminal = 0;
std::string g_relay_failure;

bool IsTerminalOtherThan(int fd, dev_t own) {
  struct stat info {};
  // Doubt counts as another terminal: when fstat fails, or when no own terminal has been noted
  // yet.
  return isatty(fd) == 1 && (fstat(fd, &info) != 0 || !g_own_terminal_known || info.st_rdev != own);
}

// The device number of the controlling terminal (0 for none), as the
// process's status gives it; /dev/tty opened tells only that there is one.
bool ControllingTerminal(unsigned long& device) {
  const UniqueFd fd(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char text[1024];
  const ssize_t got = read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return false;
  text[got] = '\0';
  // After the name in parentheses: state, parent, group, session, terminal.
  const char* after_name = strrchr(text, ')');
  // The name may itself hold parentheses and spaces, hence the last ')': in "7 (a) b) S 1 7 7
  // 34817" the scan starts at " S" and device gets 34817.
  char state = 0;
  long parent = 0, group = 0, session = 0;
  return after_name != nullptr && sscanf(after_name + 1, " %c %ld %ld %ld %lu", &state, &parent,
                                         &group, &session, &device) == 5;
}

}  // namespace

void NoteOwnTerminal(dev_t device) {
  g_own_terminal = device;
  g_own_terminal_known = true;
}

void NoteRelayFailure(const std::string& why) {
  g_relay_failure = why;
}

// Inherited terminals past the standard three, root's among them.
void CloseOtherTerminals() {
  const dev_t own = g_own_terminal;
  const OpenedDir dir(opendir("/proc/self/fd"));
  if (!dir) return;
  std::vector<int> found;
  while (const dirent* entry = readdir(dir.get())) {
    const int fd = atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != dirfd(dir.get()) && IsTerminalOtherThan(fd, own)) {
      found.push_back(fd);
    }
  }
  // Closed only after the listing ends, so that the directory being read does not change under
  // readdir.
  for (int fd : found) close(fd);
}

std::string WhyATerminalWouldBeLeft() {
  bool held = false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    held = held || IsTerminalOtherThan(fd, g_own_terminal);
  }
  unsigned long controlling = 0;
  if (!ControllingTerminal(controlling)) {
    const UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Without a device number to compare, a terminal that opens counts only if none was noted as
    // our own.
    held = held || (tty && !g_own_terminal_known);
  } else if (controlling != 0) {
    held =
        held || !g_own_terminal_known || controlling != static_cast<unsigned long>(g_own_terminal);
  }
  if (!held) return "";
  return "the terminal would stay within its reach (" +
         (g_relay_failure.empty() ? std::string("it is not relayed") : g_relay_failure) + ")";
}
