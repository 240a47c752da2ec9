// The console on a real pseudo-terminal: the probe program runs the console's
// operations, and a terminal emulator shows what a user would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The probe's captured bytes are replayed into libvterm. Cell and Row count from 1 as the console
// does, while Cursor returns the emulator's own count from 0.
struct Emulated {
  VTerm* vt = nullptr;
  bool cursor_visible = true;
  std::vector<std::string> scrollback;
  int rows, columns;

  Emulated(int row_count, int column_count) : rows(row_count), columns(column_count) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    // Static because libvterm keeps the pointer to this table instead of copying it.
    static const VTermScreenCallbacks callbacks = {
        .settermprop =
            [](VTermProp prop, VTermValue* value, void* user) {
              if (prop == VTERM_PROP_CURSORVISIBLE) {
                static_cast<Emulated*>(user)->cursor_visible = value->boolean != 0;
              }
              return 1;
            },
        .sb_pushline =
            [](int cols, const VTermScreenCell* cells, void* user) {
              std::string line;
              for (int i = 0; i < cols; ++i)
                line += static_cast<char>(cells[i].chars[0] ? cells[i].chars[0] : ' ');
              static_cast<Emulated*>(user)->scrollback.push_back(line);
              return 1;
            },
    };
    // The callbacks get this object's address, so it must stay where it was built as long as the
    // emulator is fed.
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Emulated() { vterm_free(vt); }
  void Feed(const std::string& bytes) {
    vterm_input_write(vt, bytes.data(), bytes.size());
    vterm_screen_flush_damage(vterm_obtain_screen(vt));
  }
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vterm_obtain_screen(vt), VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  // Row as UTF-8, trailing blanks removed.
  std::string Row(int row) const {
    char text[1024];
    // The end row is not part of the rectangle: row 3 is asked for as 2 to 3.
    const size_t length = vterm_screen_get_text(vterm_obtain_screen(vt), text, sizeof text,
                                                VTermRect{row - 1, row, 0, columns});
    std::string line(text, length);
    // On a blank row nothing is found, and adding 1 to npos wraps to 0, which gives an empty
    // string.
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos;
  }
};

// The probe on a pseudo-terminal of its own.
class ProbeRun {
 public:
  // stdout_path: when set, standard output goes to that file and the
  // pseudo-terminal stays the controlling terminal only.
  ProbeRun(const std::vector<std::string>& steps, int rows = 25, int columns = 80,
           const std::string& earlier_output = "", const std::string& stdout_path = "") {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The child gets the new terminal as its standard streams and controlling terminal; the test
    // holds the master side, where it reads the output and types the keys.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      // Written before the probe starts, so the console finds a terminal that already has content.
      if (!earlier_output.empty()) {
        ssize_t ignored = write(STDOUT_FILENO, earlier_output.data(), earlier_output.size());
        (void)ignored;
      }
      if (!stdout_path.empty()) {
        // Only standard output moves to the file; the keyboard is still the pseudo-terminal.
        const int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
      }
      // The screen needs a terminal type that can place the cursor.
      setenv("TERM", "xterm-256color", 1);
      std::vector<char*> argv;
      std::string program = CONSOLE_PROBE_PATH;
      argv.push_back(program.data());
      // The argument list wants writable strings. All copies are made before any pointer is taken,
      // so none of them moves afterwards.
      std::vector<std::string> copies = steps;
      for (std::string& step : copies) argv.push_back(step.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when the program could not be started. It leaves at once, so that the child
      // does not go on running the tests.
      _exit(127);
    }
  }
  ~ProbeRun() {
    // A probe already waited for is not signalled, since its process number may belong to another
    // process by then.
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until the output holds `text` or the time is up.
  bool ReadUntil(const std::string& text, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The search covers everything received so far, so a text that came earlier matches at once. A
    // quiet spell of 50 ms is no failure; only the time limit is.
    while (bytes_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !ReadSome(50)) {
        if (std::chrono::steady_clock::now() > end) return false;
      }
    }
    return true;
  }
  void Send(const std::string& keys) {
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  void Signal(int signal_number) { kill(pid_, signal_number); }
  // True while the probe has not ended after `ms`.
  bool StillRunningAfter(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // Reading goes on during the wait, because a probe whose output nobody takes would block
      // once the terminal's buffer is full.
      ReadSome(20);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        finished_ = true;
        return false;
      }
    }
    return true;
  }
  // Reads to the end; the wait status.
  int Finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If the probe outlives ten seconds the status stays -1, which counts neither as an exit nor
    // as a death by signal, so the callers' checks fail.
    while (!finished_ && std::chrono::steady_clock::now() < end) {
      ReadSome(20);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) finished_ = true;
    }
    // The probe's last bytes can still be in the terminal after its end; this takes them until
    // none come for 20 ms.
    while (ReadSome(20)) {
    }
    return status_;
  }
  termios Modes() const {
    termios modes{};
    // The modes belong to the terminal, not to the process, so they can be read here after the
    // probe has ended.
    tcgetattr(master_, &modes);
    return modes;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd poll_fd{master_, POLLIN, 0};
    if (poll(&poll_fd, 1, timeout_ms) <= 0) return false;
    char buffer[8192];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // On Linux, reading the master fails once the other side is closed; that is treated like
    // having nothing to read.
    if (got <= 0) return false;
    bytes_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool finished_ = false;
  std::string bytes_;
};

int ExitCode(int status) {
  // The -1 keeps a death by signal from being taken for any exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminalTest, ScreenModeShowsTheCellsInTheirColoursAndStaysAfterExit) {
  ProbeRun probe({"clear", "move:2,1", "colours:11,0", "line:   Banner", "colours:14,1",
                  "text:\\xCD\\xBA", "colours:31,0", "text:B", "colours:7,0", "move:25,80",
                  "text:z", "move:10,1", "text:end"});
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  Emulated screen(25, 80);
  screen.Feed(probe.Bytes());

  EXPECT_EQ(screen.Row(2), "   Banner");
  // Bytes CD and BA are the double line characters of the PC's set and must reach the terminal as
  // UTF-8.
  EXPECT_EQ(screen.Row(3), "\u2550\u2551B");
  // Filling the very last cell must not scroll the terminal; the rows checked above would have
  // moved up.
  EXPECT_EQ(screen.Row(25), std::string(79, ' ') + "z");
  EXPECT_EQ(screen.Row(10), "end");
  // The two numberings swap the bits for red and blue: PC 11 is binary 1011 and becomes 1110, or
  // 14. Foreground 31 is 15 with blinking.
  struct ColourCase {
    int row, column, foreground, background;  // emulator's (ANSI) indices
    bool blink;
  };
  // PC 11 light cyan is ANSI 14, PC 14 yellow is 11, PC 1 blue is 4.
  for (ColourCase c : {ColourCase{2, 4, 14, 0, false},
                       {3, 1, 11, 4, false},
                       {3, 3, 15, 0, true},
                       {12, 40, 7, 0, false}}) {
    const VTermScreenCell cell = screen.Cell(c.row, c.column);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.bg))
        << "blank and written cells both get explicit colours, row " << c.row;
    EXPECT_EQ(cell.fg.indexed.idx, c.foreground) << c.row << "," << c.column;
    EXPECT_EQ(cell.bg.indexed.idx, c.background) << c.row << "," << c.column;
    EXPECT_EQ(cell.attrs.blink != 0, c.blink);
    EXPECT_EQ(cell.attrs.bold, 0u) << "brightness is never bold";
  }
  // The exit step: cursor shown where the next character would go.
  EXPECT_TRUE(screen.cursor_visible);
  // The text "end" fills columns 1 to 3 of row 10, so the cursor belongs at column 4, which is row
  // 9 and column 3 counted from 0.
  EXPECT_EQ(screen.Cursor().row, 9);
  EXPECT_EQ(screen.Cursor().col, 3);
  EXPECT_EQ(probe.Bytes().find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_NE(probe.Bytes().find("\x1b[?25l"), std::string::npos) << "cursor hidden while working";
}

TEST(TerminalTest, EarlierContentGoesIntoTheScrollbackRatherThanBeingWiped) {
  ProbeRun probe({"clear", "line:mine"}, 25, 80, "earlier line\r\n");
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  Emulated screen(25, 80);
  screen.Feed(probe.Bytes());
  EXPECT_EQ(screen.Row(1), "mine");
  bool kept = false;
  // The line must begin with the old text, which shows that it left the screen at the top as it
  // stood.
  for (const std::string& line : screen.scrollback) kept |= line.find("earlier line") == 0;
  EXPECT_TRUE(kept);
}

TEST(TerminalTest, OnlyChangedCellsAreSentAgain) {
  ProbeRun probe({"clear", "line:first", "sleep:100", "move:1,3", "text:R", "sleep:100"});
  ASSERT_TRUE(probe.ReadUntil("first"));
  const size_t before = probe.Bytes().size();
  // Wait for the second flush, then look at what it sent.
  ASSERT_TRUE(probe.ReadUntil("R", 3000));
  const std::string second = probe.Bytes().substr(before);
  // Only the third letter of "first" differs and its colour is the same, so one cursor move and
  // one character are enough.
  EXPECT_EQ(second.substr(0, second.find('R') + 1), "\x1b[1;3HR");
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
}

TEST(TerminalTest, ExitAtColumnWPlusOneLeavesTheTerminalWaitingToWrap) {
  ProbeRun probe({"clear", "move:5,1", "text:" + std::string(80, 'w')});
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  Emulated screen(25, 80);
  // After the 80th letter a terminal holds the wrap until the next character. Any cursor move at
  // exit would cancel that, and the shell's prompt would overwrite the last letter.
  screen.Feed(probe.Bytes() + "prompt");
  EXPECT_EQ(screen.Row(5), std::string(80, 'w'));
  EXPECT_EQ(screen.Row(6), "prompt");
}

TEST(TerminalTest, ASmallTerminalGetsPlainLines) {
  // The terminal is one row short of 25, so neither the clear nor the colours may leave a byte in
  // the output. The lone carriage return in the last text comes out as a full line end.
  ProbeRun probe({"clear", "colours:14,0", "line:abc", "text:d\\re"}, 24, 80);
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  // The pseudo-terminal turns each line feed into CR LF on its way out.
  EXPECT_EQ(probe.Bytes(), "abc\r\r\nd\r\r\ne");
}

TEST(TerminalTest, StreamModeActsOnTheControllingTerminalAndPrintsToTheFile) {
  char name[] = "/tmp/console_probe_out_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the name is needed: the child opens the file again for itself.
  close(fd);
  ProbeRun probe({"clear", "colours:12,0", "line:to the file", "move:5,7"}, 25, 80, "", name);
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  char buffer[256];
  const int in = open(name, O_RDONLY);
  const ssize_t got = read(in, buffer, sizeof buffer);
  close(in);
  unlink(name);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "to the file\r\n");
  Emulated screen(25, 80);
  screen.Feed(probe.Bytes());
  EXPECT_EQ(screen.Row(1), "");
  // The move to row 5, column 7 acted on the terminal, and nothing of the printed text did, as row
  // 1 is still empty.
  EXPECT_EQ(screen.Cursor().row, 4);
  EXPECT_EQ(screen.Cursor().col, 6);
  EXPECT_TRUE(screen.cursor_visible);
}

struct SignalCase {
  const char* name;
  std::vector<std::string> steps;
  std::string send;  // keys, or empty to send the signal
  int signal_number;
};

// Ctrl+C is typed, so it also proves that the terminal still turns the key into a signal while the
// program works. With the keyboard handed over it would be a plain byte, so that case uses a
// signal sent directly.
TEST(TerminalTest, ADeadlySignalPutsTheTerminalBackAndEndsByThatSignal) {
  const SignalCase cases[] = {
      {"Ctrl+C while working", {"clear", "line:working", "sleep:5000"}, "\x03", SIGINT},
      {"SIGTERM while a command has the keyboard",
       {"clear", "line:working", "handover", "sleep:5000"},
       "",
       SIGTERM},
      {"SIGHUP", {"clear", "line:working", "sleep:5000"}, "", SIGHUP},
  };
  for (const SignalCase& c : cases) {
    ProbeRun probe(c.steps);
    ASSERT_TRUE(probe.ReadUntil("working")) << c.name;
    // Gives the probe time to get past its handover step and into the sleep, so that the signal
    // meets the state the case names.
    ASSERT_TRUE(probe.StillRunningAfter(200)) << c.name;
    if (c.send.empty()) {
      probe.Signal(c.signal_number);
    } else {
      probe.Send(c.send);
    }
    const int status = probe.Finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
    EXPECT_EQ(WTERMSIG(status), c.signal_number) << c.name;
    const std::string& bytes = probe.Bytes();
    EXPECT_NE(bytes.rfind("\x1b[0m"), std::string::npos) << c.name;
    // Compares the last of each: hiding and showing may alternate before, but the final word must
    // be to show the cursor.
    EXPECT_GT(bytes.rfind("\x1b[?25h"), bytes.rfind("\x1b[?25l"))
        << c.name << ": cursor shown last";
    const termios modes = probe.Modes();
    EXPECT_TRUE(modes.c_lflag & ECHO) << c.name;
    EXPECT_TRUE(modes.c_lflag & ICANON) << c.name;
    EXPECT_TRUE(modes.c_lflag & ISIG) << c.name;
  }
}

TEST(TerminalTest, CtrlCDuringACommandIsAKeyForTheCommandNotASignal) {
  ProbeRun probe({"clear", "handover", "line:handed", "sleep:600", "takeback"});
  // Showing the cursor marks the handover. Sent before it, the same byte would become SIGINT and
  // kill the probe.
  ASSERT_TRUE(probe.ReadUntil("\x1b[?25h"));
  probe.Send("\x03");
  const int status = probe.Finish();
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(probe.Modes().c_lflag & ISIG);
}

TEST(TerminalTest, WaitForKeyDropsKeysTypedBeforeAndEndsOnTheNextOne) {
  ProbeRun probe({"clear", "line:before", "sleep:400", "wait", "line:after"});
  ASSERT_TRUE(probe.ReadUntil("before"));
  probe.Send("x");  // typed ahead
  // The 900 ms reach well past the probe's 400 ms sleep and into its wait, so the x would have
  // ended the run if it had not been dropped.
  ASSERT_TRUE(probe.StillRunningAfter(900)) << "a key typed before the wait ended it";
  probe.Send("\x03");  // any key, Ctrl+C included
  const int status = probe.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Emulated screen(25, 80);
  screen.Feed(probe.Bytes());
  EXPECT_EQ(screen.Row(2), "after");
  // A terminal that echoes Ctrl+C shows it as these two characters.
  EXPECT_EQ(probe.Bytes().find("^C"), std::string::npos) << "the key is not echoed";
}

TEST(TerminalTest, AnInvalidArgumentStopsWithError5AndTheTerminalPutBack) {
  ProbeRun probe({"clear", "line:ok", "stop", "line:never"});
  EXPECT_EQ(ExitCode(probe.Finish()), 105);
  Emulated screen(25, 80);
  screen.Feed(probe.Bytes());
  EXPECT_EQ(screen.Row(1), "ok");
  // The step after the invalid call never ran, and what was printed before it is still on the
  // screen.
  EXPECT_EQ(screen.Row(2), "");
  EXPECT_TRUE(screen.cursor_visible);
}

}  // namespace

TEST(TerminalTest, KeysTypedWhileTheProgramWorksAreNotEchoedOverTheScreen) {
  ProbeRun probe({"clear", "line:working", "sleep:300", "line:done"});
  ASSERT_TRUE(probe.ReadUntil("working"));
  // The keys arrive during the sleep, and no step reads them, so the only way they could appear in
  // the output is the terminal's echo.
  probe.Send("typed");
  ASSERT_EQ(ExitCode(probe.Finish()), 0);
  EXPECT_EQ(probe.Bytes().find("typed"), std::string::npos);
}
