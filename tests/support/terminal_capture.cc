/*
 * Forks a program on a pseudo-terminal and feeds what it prints to libvterm, so that tests can
 * look at the resulting screen. Pump is the one place where output is read: it adds the bytes to a
 * log and passes them to the emulator, which calls back into Answer and SetTermProp. Nothing is
 * read in the background, so Screen and Bytes show only what WaitFor, Resize or Finish have pumped
 * so far. They all work on the State behind state_, which the session owns.
 */
#include "tests/support/terminal_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstring>

struct TerminalSession::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int master = -1;
  pid_t pid = -1;
  bool cursor_visible = true;
  bool eof = false;
  // Stays -1 until waitpid has collected the program; the destructor and Finish use that to tell
  // whether the pid is still theirs to wait for.
  int exit_status = -1;
  std::string bytes;
};

namespace {

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* state = static_cast<TerminalSession::State*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) state->cursor_visible = value->boolean;
  return 1;
}

// Answers the program's terminal queries (cursor position and the like).
void Answer(const char* bytes, size_t length, void* user) {
  // Runs inside vterm_input_write; what is written to the master side reaches the program as if
  // typed.
  auto* state = static_cast<TerminalSession::State*>(user);
  if (write(state->master, bytes, length) < 0) {
  }
}

VTermScreenCallbacks screen_callbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = SetTermProp,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

// Encodes one code point: 0x2500 takes the three-byte branch and gives E2 94 80.
std::string Utf8(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

int ColourIndex(const VTermColor& colour, bool foreground) {
  // The default flag is tested first because a default colour also carries an indexed or RGB
  // value, which would otherwise be reported as chosen by the program.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // a colour outside the sixteen
}

// Reads what is there within timeout_ms; false once the program closed the terminal.
bool Pump(TerminalSession::State* state, int timeout_ms) {
  if (state->eof) return false;
  pollfd fd{state->master, POLLIN, 0};
  // A timeout also returns true, meaning only that the terminal is still open, so callers need a
  // deadline or a poll of their own.
  if (poll(&fd, 1, timeout_ms) <= 0) return true;
  char buffer[8192];
  ssize_t n = read(state->master, buffer, sizeof buffer);
  // On Linux, reading the master fails with EIO once the program's side is closed, so an error
  // counts as the end just like 0 does.
  if (n <= 0) {
    state->eof = true;
    return false;
  }
  state->bytes.append(buffer, static_cast<size_t>(n));
  vterm_input_write(state->vt, buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string ScreenShot::Row(int row) const {
  // Rows count from 1 and are not checked, so row must lie between 1 and rows.
  std::string text;
  for (const ScreenCell& cell : cells[static_cast<size_t>(row - 1)]) text += cell.glyph;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenShot::Dump() const {
  std::string out;
  for (int row = 1; row <= rows; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    out += number + Row(row) + "\n";
  }
  return out + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column) +
         (cursor_visible ? " shown\n" : " hidden\n");
}

TerminalSession::TerminalSession(const ProgramRun& run, int rows, int columns) : state_(new State) {
  state_->vt = vterm_new(rows, columns);
  vterm_set_utf8(state_->vt, 1);
  vterm_output_set_callback(state_->vt, Answer, state_);
  state_->screen = vterm_obtain_screen(state_->vt);
  vterm_screen_set_callbacks(state_->screen, &screen_callbacks, state_);
  vterm_screen_reset(state_->screen, 1);

  std::vector<std::string> argv_texts{run.program};
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_texts = ChildEnvironment(run.env);
  // A bare "TERM" counts as given too, so the default does not undo a removal; "TERM_PROGRAM=x"
  // does not match.
  const bool term_given = std::any_of(run.env.begin(), run.env.end(), [](const std::string& e) {
    return e == "TERM" || e.starts_with("TERM=");
  });
  if (!term_given) env_texts.push_back("TERM=xterm-256color");
  // The pointers refer into the strings above, so both lists must be complete before this point.
  // Building them ahead of the fork leaves the child little to do but execve.
  std::vector<char*> argv, envp;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  for (std::string& text : env_texts) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  state_->pid = forkpty(&state_->master, nullptr, nullptr, &size);
  if (state_->pid == 0) {
    // The child leaves by _exit so that it does not run the test process's exit handlers or flush
    // its buffers. As in a shell, 127 means the program could not be started; 126 here means the
    // directory could not be entered.
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (state_->pid < 0) ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
}

TerminalSession::~TerminalSession() {
  // The pid check matters: kill with -1 after a failed fork would signal every process the user
  // may signal. A program already collected is left alone, since its pid may have been reused.
  if (state_->exit_status < 0 && state_->pid > 0) {
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, nullptr, 0);
  }
  if (state_->master >= 0) close(state_->master);
  vterm_free(state_->vt);
  delete state_;
}

bool TerminalSession::WaitFor(bool (*pred)(const ScreenShot&, const void*), const void* arg,
                              int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // The screen is tested before the clock, so a condition that already holds succeeds even with
    // a timeout of 0. Pumping in slices of 20 ms keeps the deadline checked while the program is
    // silent.
    if (pred(Screen(), arg)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!Pump(state_, 20) && !pred(Screen(), arg)) return false;
  }
}

bool TerminalSession::WaitForText(const std::string& text, int timeout_ms) {
  // Only a lambda without captures converts to the function pointer WaitFor takes, so the text
  // travels through arg. Rows are searched one by one with trailing blanks gone: text wrapped onto
  // the next row is not found.
  auto has_text = [](const ScreenShot& shot, const void* arg) {
    const auto* wanted = static_cast<const std::string*>(arg);
    for (int row = 1; row <= shot.rows; ++row)
      if (shot.Row(row).find(*wanted) != std::string::npos) return true;
    return false;
  };
  return WaitFor(has_text, &text, timeout_ms);
}

void TerminalSession::SendKeys(const std::string& bytes) {
  if (write(state_->master, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "cannot type";
}

void TerminalSession::Resize(int rows, int columns) {
  // Output already waiting was laid out for the old size, so it goes through the emulator before
  // that changes. The emulator is then resized ahead of the kernel's terminal, so what the program
  // redraws on SIGWINCH meets the new size.
  while (Pump(state_, 0) && !state_->eof) {
    pollfd fd{state_->master, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) break;
  }
  vterm_set_size(state_->vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel signals the terminal's foreground process group.
  if (ioctl(state_->master, TIOCSWINSZ, &size) < 0) ADD_FAILURE() << "cannot resize";
}

int TerminalSession::Finish(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reading goes on while waiting for the exit, because a program whose terminal buffer is full
  // would block in its write and never end.
  while (Pump(state_, 20)) {
    int status = 0;
    if (state_->exit_status < 0 && waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      state_->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Drain what is still buffered in the terminal.
      while (Pump(state_, 50) && !state_->eof) {
      }
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The screen is dumped before the kill, to show where the program hung. The wait below then
      // collects the status, 128 + 9 = 137 for SIGKILL.
      ADD_FAILURE() << "program on the terminal did not end in time:\n" << Screen().Dump();
      kill(state_->pid, SIGKILL);
      break;
    }
  }
  if (state_->exit_status < 0) {
    int status = 0;
    waitpid(state_->pid, &status, 0);
    state_->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return state_->exit_status;
}

ScreenShot TerminalSession::Screen() const {
  ScreenShot shot;
  // The size comes from the emulator, so it follows Resize. The shot is a full copy that later
  // output does not change.
  vterm_get_size(state_->vt, &shot.rows, &shot.columns);
  shot.cells.resize(static_cast<size_t>(shot.rows));
  for (int row = 0; row < shot.rows; ++row) {
    for (int column = 0; column < shot.columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(state_->screen, VTermPos{row, column}, &cell);
      ScreenCell out;
      // A cell never written holds 0 and becomes a blank, which keeps the columns of a row in
      // place. Only the first code point is taken, without combining marks.
      out.glyph = cell.chars[0] == 0 ? " " : Utf8(cell.chars[0]);
      out.foreground = ColourIndex(cell.fg, true);
      out.background = ColourIndex(cell.bg, false);
      out.blink = cell.attrs.blink;
      shot.cells[static_cast<size_t>(row)].push_back(out);
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &cursor);
  // The emulator counts from 0 and the shot from 1, so the top left corner is 1,1.
  shot.cursor_row = cursor.row + 1;
  shot.cursor_column = cursor.col + 1;
  shot.cursor_visible = state_->cursor_visible;
  return shot;
}

const std::string& TerminalSession::Bytes() const {
  // The log itself, escape sequences included: it grows with later pumping and ends with the
  // session, so copy it to compare before and after.
  return state_->bytes;
}
