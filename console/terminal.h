// The host's terminal: which descriptors the console uses, the size, the
// keyboard's modes, and the way back to a usable terminal on every exit,
// a deadly signal included.
#pragma once

#include <string_view>

struct HostTerminal {
  // Where the screen's bytes go: standard output in screen mode, the
  // controlling terminal in stream mode; -1 when there is no display.
  int display_fd = -1;
  bool display_opened_here = false;
  bool keyboard_and_screen = false;
  // The cursor shape was changed for a command and must be put back.
  bool cursor_shape_changed = false;
  // The display's terminal type erases in the current background colour.
  bool erases_in_current_background = false;
};

HostTerminal& TheTerminal();

bool IsTerminal(int fd);
// False when the size cannot be had.
bool TerminalSize(int fd, int& rows, int& columns);
// The process's controlling terminal, or -1 when it has none.
int OpenControllingTerminal();
// Makes fd the display (-1 for none); a descriptor opened here is closed
// when the display is given up.
void UseDisplay(int fd, bool opened_here);
void CloseDisplay();

// Writes everything, retrying interrupted and partial writes; a failing
// descriptor loses the bytes without a word, as the console's output may.
void WriteFully(int fd, std::string_view bytes);

// Keyboard modes of standard input, when it is a terminal.
void SaveKeyboardModes();
// Every key goes to the command as typed: no echo, no line editing, and
// Ctrl+C is a byte, not a signal to this process.
void SetKeyboardPassThrough();
void RestoreKeyboardModes();
// While the program itself works: keys typed wait unseen for whoever reads
// them next, instead of being echoed over the screen.
void SetKeyboardQuiet();
// Drops typed-ahead keys, then reads one key without echo; a signal caught
// meanwhile, such as a resize, calls on_signal before the wait goes on.
void ReadOneKey(void (*on_signal)());

// Bytes that the signal handler writes to the display before the process
// dies: where the cursor is to stand.  Kept short; longer text is cut.
void SetCursorRestoreBytes(std::string_view bytes);
// Ctrl+C, SIGTERM and SIGHUP put the terminal back and end the process by
// the same signal; a broken pipe only fails the write; a resize of the
// terminal is noted for the next flush.
void InstallSignalHandlers();
// True once after each resize of the terminal since the last call.
bool TakeResize();

// The bytes that hand the display back to the shell: colours reset, the
// start-up cursor shape, cursor shown.
std::string_view TerminalRestoreBytes();
