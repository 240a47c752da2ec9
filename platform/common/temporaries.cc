/*
 * Keeps a fixed list of paths to delete and the pid of a running child, both shared with the
 * signal handler. RemoveOnFailure adds a path, KeepFromNowOn takes one off, and RemoveTemporaries,
 * called directly or by the handler, empties the list from its end. Code the handler reaches must
 * keep to system calls and static storage, with no allocation.
 */
#include "platform/common/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// Fixed storage: the signal handler may not allocate.
constexpr int kMaxTemporaries = 8;
char temporaries[kMaxTemporaries][PATH_MAX];
volatile sig_atomic_t temporary_count = 0;
volatile pid_t child_to_stop = 0;

struct LinuxDirent {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Only system calls, so that it is safe inside a signal handler.
void RemovePath(const char* path) {
  if (unlink(path) == 0) return;
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) static char buffer[4096];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
      at += entry->length;
      // Without AT_REMOVEDIR this fails on a subdirectory; the rmdir below then fails as well and
      // the directory stays.
      if (strcmp(entry->name, ".") != 0 && strcmp(entry->name, "..") != 0)
        unlinkat(dir, entry->name, 0);
    }
  }
  close(dir);
  rmdir(path);
}

constexpr time_t kStaleAfterSeconds = 24 * 60 * 60;

void OnSignal(int signal_number) {
  if (child_to_stop > 0) {
    // The child is killed and reaped before anything is deleted, so it cannot create a file in a
    // directory just emptied.
    kill(child_to_stop, SIGKILL);
    waitpid(child_to_stop, nullptr, 0);
  }
  RemoveTemporaries();
  // The signal is blocked while its handler runs, so the one raised here arrives on return and
  // ends the process by default action; the parent sees which signal it was.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    // All five signals are blocked during the handler, so a second one cannot interrupt the
    // removal.
    sigaddset(&action.sa_mask, signal_number);
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    sigaction(signal_number, &action, nullptr);
  }
}

sigset_t BlockSignals() {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  return old;
}

}  // namespace

void RemoveOnFailure(const std::string& path) {
  InstallHandlers();
  if (temporary_count == kMaxTemporaries || path.size() >= PATH_MAX) return;
  // With signals blocked, the handler never finds a half-written name or a count that does not fit
  // the names.
  sigset_t old = BlockSignals();
  memcpy(temporaries[temporary_count], path.c_str(), path.size() + 1);
  temporary_count = temporary_count + 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void KeepFromNowOn(const std::string& path) {
  sigset_t old = BlockSignals();
  for (int i = 0; i < temporary_count; ++i) {
    if (path == temporaries[i]) {
      // Later entries move down one place, which keeps the order of removal: A, B, C without B
      // becomes A, C.
      for (int j = i + 1; j < temporary_count; ++j)
        memcpy(temporaries[j - 1], temporaries[j], PATH_MAX);
      temporary_count = temporary_count - 1;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void RemoveTemporaries() {
  while (temporary_count > 0) {
    temporary_count = temporary_count - 1;
    RemovePath(temporaries[temporary_count]);
  }
}

void StopOnSignal(pid_t child) {
  child_to_stop = child;
}

void RemoveStaleTemporaries(const std::string& directory, const std::string& prefix) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = directory + "/" + entry->d_name;
    struct stat info;
    // lstat looks at a link itself, so links fail the type test below and are left alone. An entry
    // 86,399 seconds old stays; one of 86,400 goes.
    if (lstat(path.c_str(), &info) != 0 || now - info.st_mtime < kStaleAfterSeconds) continue;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) RemovePath(path.c_str());
  }
  closedir(dir);
}
