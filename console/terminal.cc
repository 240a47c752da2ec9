#include "console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Read by the signal handler, so kept in plain static storage.
termios g_saved_keyboard;
volatile sig_atomic_t g_keyboard_saved = 0;
volatile sig_atomic_t g_display_fd = -1;
volatile sig_atomic_t g_shape_changed = 0;
char g_cursor_bytes[64];
volatile sig_atomic_t g_cursor_length = 0;
volatile sig_atomic_t g_resized = 0;

constexpr char kRestoreWithShape[] = "\x1b[0m\x1b[0 q\x1b[?25h";
constexpr char kRestore[] = "\x1b[0m\x1b[?25h";

void WriteRaw(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing would be tried forever, here in a signal
    // handler too: it ends the output as a failure does.
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void OnDeadlySignal(int signal_number) {
  const int fd = g_display_fd;
  if (fd >= 0) {
    // A scroll of the viewport may have been cut short with its region set.
    constexpr char kWholeScreen[] = "\x1b[r";
    // This goes before the cursor bytes because resetting the scroll region also sends the cursor
    // to the top left corner.
    WriteRaw(fd, kWholeScreen, sizeof kWholeScreen - 1);
    WriteRaw(fd, g_cursor_bytes, static_cast<size_t>(g_cursor_length));
    if (g_shape_changed) {
      WriteRaw(fd, kRestoreWithShape, sizeof kRestoreWithShape - 1);
    } else {
      WriteRaw(fd, kRestore, sizeof kRestore - 1);
    }
  }
  if (g_keyboard_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_keyboard);
  // With the default action back, the raised signal stays blocked until this handler returns and
  // then ends the process, so the parent sees a death by that signal.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Not SIG_IGN: an ignored signal would stay ignored in the commands we start.
void OnBrokenPipe(int) {}

// Drawing here could cut into a write of the screen's bytes half-way.
void OnResize(int) {
  g_resized = 1;
}

void SetKeyboard(const termios& modes) {
  while (tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes) < 0 && errno == EINTR) {
  }
}

}  // namespace

HostTerminal& TheTerminal() {
  static HostTerminal terminal;
  return terminal;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

bool TerminalSize(int fd, int& rows, int& columns) {
  winsize size{};
  // A terminal whose size was never set reports zero, which counts as unknown; the caller's
  // variables are then left as they were.
  if (ioctl(fd, TIOCGWINSZ, &size) < 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

int OpenControllingTerminal() {
  // The open must not make this the controlling terminal of a process without one, and started
  // commands do not inherit the descriptor.
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void UseDisplay(int fd, bool opened_here) {
  HostTerminal& terminal = TheTerminal();
  terminal.display_fd = fd;
  terminal.display_opened_here = opened_here;
  g_display_fd = fd;
}

void CloseDisplay() {
  HostTerminal& terminal = TheTerminal();
  const int fd = terminal.display_fd;
  const bool opened_here = terminal.display_opened_here;
  // The handler's copy is cleared before the close, or a signal in between could write to a
  // descriptor no longer open.
  UseDisplay(-1, false);
  if (opened_here && fd >= 0) close(fd);
}

void WriteFully(int fd, std::string_view bytes) {
  WriteRaw(fd, bytes.data(), bytes.size());
}

void SaveKeyboardModes() {
  if (!IsTerminal(STDIN_FILENO)) return;
  // The flag follows the modes, so the handler cannot restore modes that were never read.
  if (tcgetattr(STDIN_FILENO, &g_saved_keyboard) == 0) g_keyboard_saved = 1;
}

void SetKeyboardPassThrough() {
  if (!g_keyboard_saved) return;
  termios modes = g_saved_keyboard;
  cfmakeraw(&modes);
  // Output processing stays: it belongs to the display, which is ours.
  modes.c_oflag = g_saved_keyboard.c_oflag;
  SetKeyboard(modes);
}

void RestoreKeyboardModes() {
  if (g_keyboard_saved) SetKeyboard(g_saved_keyboard);
}

void SetKeyboardQuiet() {
  if (!g_keyboard_saved) return;
  termios modes = g_saved_keyboard;
  // Only the echo goes: Ctrl+C still raises its signal while the program works.
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Applied at once without a flush, unlike SetKeyboard, which would throw away keys already
  // typed.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) < 0 && errno == EINTR) {
  }
}

void ReadOneKey(void (*on_signal)()) {
  if (!g_keyboard_saved) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  termios modes = g_saved_keyboard;
  // Ctrl+C is a key like any other here.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  SetKeyboard(modes);
  // A read would go on through the signal unseen; a poll comes back.
  pollfd keyboard{STDIN_FILENO, POLLIN, 0};
  while (poll(&keyboard, 1, -1) < 0 && errno == EINTR) on_signal();
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // The rest of a key that sends several bytes (an arrow, a function key).
  tcflush(STDIN_FILENO, TCIFLUSH);
  RestoreKeyboardModes();
}

void SetCursorRestoreBytes(std::string_view bytes) {
  // Zero while the bytes are replaced, so that a signal during the copy does not send half a
  // sequence.
  g_cursor_length = 0;
  const size_t length = std::min(bytes.size(), sizeof g_cursor_bytes);
  std::memcpy(g_cursor_bytes, bytes.data(), length);
  g_cursor_length = static_cast<sig_atomic_t>(length);
  // The handler learns of a changed cursor shape only here, so this call must follow such a
  // change.
  g_shape_changed = TheTerminal().cursor_shape_changed ? 1 : 0;
}

void InstallSignalHandlers() {
  struct sigaction deadly {};
  deadly.sa_handler = OnDeadlySignal;
  sigemptyset(&deadly.sa_mask);
  sigaddset(&deadly.sa_mask, SIGINT);
  sigaddset(&deadly.sa_mask, SIGTERM);
  sigaddset(&deadly.sa_mask, SIGHUP);
  deadly.sa_flags = SA_RESETHAND;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &deadly, nullptr);

  struct sigaction pipe {};
  pipe.sa_handler = OnBrokenPipe;
  sigemptyset(&pipe.sa_mask);
  sigaction(SIGPIPE, &pipe, nullptr);

  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  // Interrupted reads and writes carry on after a resize, but poll is never restarted, which is
  // what lets ReadOneKey call on_signal.
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);
}

bool TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

std::string_view TerminalRestoreBytes() {
  return TheTerminal().cursor_shape_changed
             ? std::string_view(kRestoreWithShape, sizeof kRestoreWithShape - 1)
             : std::string_view(kRestore, sizeof kRestore - 1);
}
