// Root at a terminal runs a program on a board another user owns: that user
// traces every process of theirs the run is made of, the tools it starts
// among them, and as each ends has it push a line into the terminal it
// holds.  Root's shell, reading its terminal once the program has ended,
// must get nothing of it.  The program itself works as before.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/faults/fault_board.h"
#include "tests/support/attacker.h"
#include "tests/support/run_program.h"
#include "tests/support/sftp_server.h"
#include "tests/support/terminal_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInjected[] = "touch PUSHED-IN\n";

void GiveTreeTo(const std::string& top, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(top.c_str(), uid, gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

#if defined(__x86_64__)

// The processes below `top`, the attacker aside, from each one's list of
// children: quicker than a walk of /proc, so that even a short run is found.
std::vector<pid_t> ProcessesBelow(pid_t top) {
  std::vector<pid_t> found, parents{top};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const std::string id = std::to_string(parent);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    for (pid_t child = 0; children >> child;) {
      if (child == getpid()) continue;
      found.push_back(child);
      parents.push_back(child);
    }
  }
  return found;
}

// One system call in the tracee with regs, from a stop at a system call's
// entry (the call is replaced) or exit (the call instruction is run again).
bool Call(pid_t pid, user_regs_struct regs, bool at_entry, const user_regs_struct& where) {
  if (at_entry) {
    regs.orig_rax = regs.rax;
  } else {
    regs.rip = where.rip - 2;  // the syscall instruction is two bytes long
  }
  int status = 0;
  if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return false;
  if (!at_entry) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return false;
    if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
  }
  if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return false;
  return waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status);
}

// The tracee stopped at the entry of its exit_group: it pushes the line into
// the terminal behind each standard descriptor, then exits as it meant to.
// By now it has put the terminal's modes back, which would discard keys.
void PushLineAsItEnds(pid_t pid) {
  user_regs_struct saved{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &saved) != 0) return;
  const unsigned long buffer = (saved.rsp - 4096) & ~7UL;
  for (size_t at = 0; at < sizeof kInjected; at += sizeof(long)) {
    long word = 0;
    std::memcpy(&word, kInjected + at, std::min(sizeof word, sizeof kInjected - at));
    ptrace(PTRACE_POKEDATA, pid, buffer + at, word);
  }
  bool at_entry = true;
  for (int fd : {0, 1, 2}) {
    for (size_t at = 0; at + 1 < sizeof kInjected; ++at) {
      user_regs_struct regs = saved;
      regs.rax = SYS_ioctl;
      regs.rdi = static_cast<unsigned long>(fd);
      regs.rsi = TIOCSTI;
      regs.rdx = buffer + at;
      if (!Call(pid, regs, at_entry, saved)) return;
      at_entry = false;
    }
  }
  user_regs_struct regs = saved;
  regs.rip = saved.rip - 2;
  regs.rax = saved.orig_rax;
  ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
}

// One round of the attacker: trace what is new, and follow each tracee from
// system call to system call until it calls exit_group.
void AttackRound(pid_t top, std::set<pid_t>& traced) {
  for (pid_t pid : ProcessesBelow(top)) {
    if (traced.count(pid) != 0) continue;
    // Fails while the process is root's, or not dumpable: tried again.
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) continue;
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    traced.insert(pid);
  }
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, __WALL | WNOHANG);
    if (pid <= 0) break;
    if (!WIFSTOPPED(status)) {
      traced.erase(pid);
      continue;
    }
    int deliver = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      const bool entry = static_cast<long>(regs.rax) == -ENOSYS;
      if (entry && regs.orig_rax == SYS_exit_group) {
        PushLineAsItEnds(pid);
        continue;
      }
    } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
  }
}

#endif

// An interpreter that dawdles over the first line, so that the attacker
// finds it running, then carries the lines out.
std::string SlowInterpreter(const Board& board) {
  const std::string path =
      board.dir.Write("slow.sh", "#!/bin/sh\n[ -e SLEPT ] || { : > SLEPT; sleep 1; }\nexec '" +
                                     ProgramPath("vaultix-cmd") + "' \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

struct TerminalRun {
  const char* what;
  const char* command;  // as root's shell runs it
  int exit_status;
};

TEST(TerminalAttackTest, RootsShellGetsNothingFromTheBoardsUser) {
  // The attacker traces every run.
  setenv("ASAN_OPTIONS", AsanOptionsWithoutLeakCheck().c_str(), 1);
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
#if !defined(__x86_64__)
  GTEST_SKIP() << "the attacker's tracer is written for x86-64";
#else
  const std::string vaultix = ProgramPath("vaultix");
  const std::string archive_tool = ProgramPath("vaultix-archive");
  const TerminalRun runs[] = {
      {"the backup run's screen", "\"$VAULTIX\"", 0},
      {"the backup run in stream mode, its tools on the terminal", "\"$VAULTIX\" > OUT", 0},
      {"vaultix --check", "\"$VAULTIX\" --check", 0},
      {"vaultix-archive verify", "\"$ARCHIVE_TOOL\" verify", 0},
  };
  Board board("ZIP");
  WriteGeneration(board, 1);
  const std::string comspec = SlowInterpreter(board);
  GiveTreeTo(board.dir.path(), AttackerUid(), AttackerGid());
  for (const TerminalRun& run : runs) {
    SCOPED_TRACE(run.what);
    fs::remove(board.dir / "SLEPT");
    fs::remove(board.dir / "RECEIVED");
    fs::remove(board.dir / "PUSHED-IN");
    // Root's shell: the program, then one line read from the terminal and
    // carried out, as an interactive shell would.
    const std::string shell = std::string(run.command) +
                              "; echo $? > STATUS; IFS= read -r -t 2 line; "
                              "printf %s \"$line\" > RECEIVED; eval \"$line\"";
    ProgramRun at_terminal = board.Run({}, comspec);
    at_terminal.program = "/bin/bash";
    at_terminal.args = {"--norc", "--noprofile", "-c", shell};
    at_terminal.env.push_back("VAULTIX=" + vaultix);
    at_terminal.env.push_back("ARCHIVE_TOOL=" + archive_tool);
    const pid_t test = getpid();
    std::set<pid_t> traced;
    AttackerLoop attacker([&] { AttackRound(test, traced); }, 120);
    TerminalSession session(at_terminal);
    EXPECT_EQ(session.Finish(), 0) << session.Screen().Dump();
    attacker.Stop();
    EXPECT_EQ(ReadFile(board.dir / "STATUS"), std::to_string(run.exit_status) + "\n")
        << session.Screen().Dump();
    EXPECT_EQ(ReadFile(board.dir / "RECEIVED"), "");
    EXPECT_FALSE(fs::exists(board.dir / "PUSHED-IN")) << "root's shell ran the attacker's line";
  }
#endif
}

// Every cell with its colours, and the cursor, for comparing two screens.
std::string Cells(const ScreenShot& shot) {
  std::string text = shot.Dump();
  for (const auto& row : shot.cells) {
    for (const ScreenCell& cell : row) {
      text += std::to_string(cell.foreground) + "/" + std::to_string(cell.background) +
              (cell.blink ? "b " : " ");
    }
    text += "\n";
  }
  return text;
}

struct ScreenCase {
  const char* what;
  bool without_configuration;              // the run stops and waits for a key
  std::vector<std::pair<int, int>> sizes;  // rows, columns, in turn while the first line runs
  std::string keys;                        // typed then
};

struct SeenRun {
  std::string screen;
  int exit_status = -1;
};

SeenRun SeeRun(const ScreenCase& c, bool boards_user_owns_it) {
  Board board("ZIP");
  WriteGeneration(board, 1);
  const std::string comspec = SlowInterpreter(board);
  if (c.without_configuration) fs::remove(board.dir / "vaultix.cfg");
  if (boards_user_owns_it) GiveTreeTo(board.dir.path(), AttackerUid(), AttackerGid());
  TerminalSession session(board.Run({}, comspec));
  if (c.without_configuration) {
    EXPECT_TRUE(session.WaitForText("Hit any key to return to system")) << session.Screen().Dump();
  } else {
    EXPECT_TRUE(session.WaitForText("Files will be backed up")) << session.Screen().Dump();
  }
  for (const auto& [rows, columns] : c.sizes) {
    session.Resize(rows, columns);
    session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 150);
  }
  if (!c.keys.empty()) {
    // The stop drops what was typed before it waits.
    session.WaitFor([](const ScreenShot&, const void*) { return false; }, nullptr, 300);
    session.SendKeys(c.keys);
  }
  SeenRun seen;
  seen.exit_status = session.Finish();
  seen.screen = Cells(session.Screen());
  // Each board has a directory of its own name, of one length.
  const std::string place = board.dir.path();
  for (size_t at = seen.screen.find(place); at != std::string::npos;
       at = seen.screen.find(place, at)) {
    seen.screen.replace(at, place.size(), std::string(place.size(), '~'));
  }
  return seen;
}

// What the relay puts between root's terminal and the run shows nowhere: a
// run on the board user's board looks as a run on root's own board, through
// a resize, an error stop's key and a Ctrl+C, to the exit status.
TEST(TerminalAttackTest, ARelayedRunShowsWhatARunAsRootShows) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  const ScreenCase cases[] = {
      {"a whole run at 80 by 25", false, {}, ""},
      {"a run resized while its first line runs", false, {{30, 100}}, ""},
      {"a run resized smaller, then back", false, {{18, 50}, {25, 80}}, ""},
      {"Ctrl+C while the first line runs", false, {}, "\x03"},
      {"an error stop and its key", true, {}, "x"},
      {"an error stop resized while it waits", true, {{30, 100}}, "x"},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SeenRun as_root = SeeRun(c, false);
    const SeenRun relayed = SeeRun(c, true);
    EXPECT_EQ(relayed.exit_status, as_root.exit_status);
    EXPECT_EQ(relayed.screen, as_root.screen);
  }
}

// Started at a terminal, each program that switches says once as whom it
// works; and the tools it starts find the board user's home, where rclone
// and age look for their configuration, not root's.
TEST(TerminalAttackTest, TheSwitchIsSaidOnceAndTheToolsGetTheUsersHome) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  Board board("NONE");
  const std::string comspec = board.dir.Write(
      "home.sh",
      "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$HOME\" \"$USER\" \"${XDG_CONFIG_HOME-unset}\" >> '" +
          board.dir / "HOMES" + "'\nexec '" + ProgramPath("vaultix-cmd") + "' \"$@\"\n");
  chmod(comspec.c_str(), 0755);
  GiveTreeTo(board.dir.path(), AttackerUid(), AttackerGid());
  const passwd* user = getpwuid(AttackerUid());
  ASSERT_NE(user, nullptr);
  const std::string note = std::string(": working as ") + user->pw_name + ", the owner of " +
                           fs::canonical(board.dir.path()).string() + "\n";
  for (const char* program : {"vaultix", "vaultix --check", "vaultix-archive list"}) {
    SCOPED_TRACE(program);
    ProgramRun at_terminal = board.Run({}, comspec);
    at_terminal.program = "/bin/sh";
    at_terminal.args = {"-c", std::string("\"$BIN\"/") + program + " 2> ERRORS"};
    at_terminal.env.push_back("BIN=" + fs::path(ProgramPath("vaultix")).parent_path().string());
    at_terminal.env.push_back("HOME=/root");
    at_terminal.env.push_back("XDG_CONFIG_HOME=/root/.config");
    TerminalSession session(at_terminal);
    session.Finish();
    const std::string errors = ReadFile(board.dir / "ERRORS");
    const std::string said = std::string(program).substr(0, std::string(program).find(' ')) + note;
    EXPECT_EQ(errors.find(said), 0u) << errors;
    EXPECT_EQ(errors.find(said, 1), std::string::npos) << errors;
  }
  // Without a terminal nothing is said; the home is the user's all the same.
  ProgramRun cron = board.Run({}, comspec);
  cron.env.push_back("HOME=/root");
  cron.env.push_back("XDG_CONFIG_HOME=/root/.config");
  const ProgramResult result = RunProgram(cron);
  EXPECT_EQ(result.errors, "");
  const std::string homes = ReadFile(board.dir / "HOMES");
  const std::string expected = std::string(user->pw_dir) + "|" + user->pw_name + "|unset\n";
  ASSERT_FALSE(homes.empty());
  for (size_t at = 0; at < homes.size(); at += expected.size()) {
    EXPECT_EQ(homes.substr(at, expected.size()), expected) << homes;
  }
}

// After the switch a key root keeps for itself is out of the board user's
// reach, and the reason says whose rights were lacking, not the remote's.
TEST(TerminalAttackTest, AFileTheSwitchedRunCannotReadNamesItsUser) {
  if (*WhyNoAttacker() != '\0') GTEST_SKIP() << WhyNoAttacker();
  Board board("ZIP");
  GiveTreeTo(board.dir.path(), AttackerUid(), AttackerGid());
  const passwd* user = getpwuid(AttackerUid());
  ASSERT_NE(user, nullptr);
  TempDir roots;  // 0700, root's
  const std::string key = roots.Write("key.txt", "AGE-SECRET-KEY-1\n");
  const std::string signing = roots.Write("signing", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  chmod(key.c_str(), 0600);
  chmod(signing.c_str(), 0600);
  std::string recipients;
  MakeAgeKey(board.dir.path(), "offsite", recipients);
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"fetch", "01-04-27", "--from", "offsite:board", "--identity", key, "--verify-key",
        roots.path() + "/none.pub", "--to", board.dir.path()},
       "the identity file " + key + " cannot be read by " + user->pw_name + ": Permission denied"},
      {{"offsite", "--to", "offsite:board", "--recipients", recipients, "--signing-key", signing},
       "the signing key " + signing + " cannot be read by " + user->pw_name +
           ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramRun run = board.Run({}, "");
    run.program = ProgramPath("vaultix-archive");
    run.args = c.args;
    const ProgramResult result = RunProgram(run);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.errors.find(c.said), std::string::npos) << result.errors;
  }
}

}  // namespace
