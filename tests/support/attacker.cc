/*
 * Forks children that trade root for nobody's ids before they run a test's callback. A single step
 * reports through its exit status; a loop counts its attempts in memory shared with the parent, so
 * the count survives the SIGKILL that ends it.
 */
#include "tests/support/attacker.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr uid_t kNobodyFallback = 65534;

void BecomeAttacker() {
  const gid_t gid = AttackerGid();
  // The order matters: after setuid() the process is no longer root and could not change its
  // groups or gid. Status 99 makes AsAttacker() return false.
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(AttackerUid()) != 0) _exit(99);
  // Files the attacker makes are as open as an attacker would make them.
  umask(0);
}

}  // namespace

uid_t AttackerUid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_uid : kNobodyFallback;
}

gid_t AttackerGid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_gid : kNobodyFallback;
}

const char* WhyNoAttacker() {
  return geteuid() == 0 ? "" : "acting as another user needs root";
}

bool AsAttacker(const std::function<void()>& step) {
  const pid_t pid = fork();
  if (pid == 0) {
    BecomeAttacker();
    step();
    // _exit() skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

AttackerLoop::AttackerLoop(std::function<void()> attempt, int max_seconds) {
  void* shared =
      mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  attempts_ = static_cast<volatile long*>(shared);
  *attempts_ = 0;
  pid_ = fork();
  if (pid_ == 0) {
    BecomeAttacker();
    const time_t deadline = time(nullptr) + max_seconds;
    while (time(nullptr) < deadline) {
      attempt();
      *attempts_ = *attempts_ + 1;
    }
    _exit(0);
  }
}

AttackerLoop::~AttackerLoop() {
  Stop();
  munmap(const_cast<long*>(attempts_), sizeof(long));
}

long AttackerLoop::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Read after waitpid(), when the child can add nothing more. A later Stop(), such as the
    // destructor's, returns this saved count.
    final_count_ = *attempts_;
  }
  return final_count_;
}
