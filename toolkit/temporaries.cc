#include "toolkit/temporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "host/directory_scan.h"
#include "host/host_io.h"
#include "host/own_temporaries.h"

namespace {

// Fixed storage: the signal handler may not allocate.
constexpr int kMaxTemporaries = 8;
struct Temporary {
  int directory;
  const char* prefix;
  char name[NAME_MAX + 1];
};
Temporary temporaries[kMaxTemporaries];
volatile sig_atomic_t temporary_count = 0;
// A pipeline of two tools runs at once.
constexpr int kMaxChildren = 2;
volatile pid_t children_to_stop[kMaxChildren] = {};

constexpr time_t kStaleAfterSeconds = 24 * 60 * 60;

void OnSignal(int signal_number) {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (children_to_stop[i] > 0) kill(children_to_stop[i], SIGKILL);
  }
  for (int i = 0; i < kMaxChildren; ++i) {
    if (children_to_stop[i] > 0) waitpid(children_to_stop[i], nullptr, 0);
  }
  RemoveTemporaries();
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

void RemoveOnFailure(int directory, const std::string& name, const char* prefix) {
  InstallHandlers();
  if (temporary_count == kMaxTemporaries || name.size() > NAME_MAX) return;
  sigset_t old = BlockSignals();
  Temporary& added = temporaries[temporary_count];
  added.directory = directory;
  added.prefix = prefix;
  memcpy(added.name, name.c_str(), name.size() + 1);
  temporary_count = temporary_count + 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

namespace {

template <typename Make>
int MakeAndRegister(int directory, const char* prefix, std::string& name, Make make) {
  InstallHandlers();
  sigset_t old = BlockSignals();
  const int fd = make();
  const int failure = errno;
  if (fd >= 0) RemoveOnFailure(directory, name, prefix);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = failure;
  return fd;
}

}  // namespace

int CreateTemporaryFile(int directory, const char* prefix, mode_t mode, std::string& name) {
  return MakeAndRegister(directory, prefix, name,
                         [&] { return CreateUniqueFile(directory, prefix, mode, name); });
}

int MakeTemporaryDirectory(int directory, const char* prefix, std::string& name) {
  return MakeAndRegister(directory, prefix, name,
                         [&] { return MakeUniqueDirectory(directory, prefix, name); });
}

void KeepFromNowOn(int directory, const std::string& name) {
  sigset_t old = BlockSignals();
  for (int i = 0; i < temporary_count; ++i) {
    if (temporaries[i].directory == directory && name == temporaries[i].name) {
      for (int j = i + 1; j < temporary_count; ++j) temporaries[j - 1] = temporaries[j];
      temporary_count = temporary_count - 1;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Removed, then forgotten: a signal that cuts in while one is being removed
// must still find it, and removes what is left of it.
void RemoveTemporaries() {
  while (temporary_count > 0) {
    const Temporary& temporary = temporaries[temporary_count - 1];
    RemoveOwnTemporary(temporary.directory, temporary.name, temporary.prefix);
    temporary_count = temporary_count - 1;
  }
}

void StopOnSignal(pid_t child) {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (child == 0) {
      children_to_stop[i] = 0;
    } else if (children_to_stop[i] == 0) {
      children_to_stop[i] = child;
      return;
    }
  }
}

void RemoveStaleTemporaries(int directory, const char* prefix) {
  const DirectoryScan scan = ScanDirectory(directory, [prefix](std::string_view name) {
    return IsUniqueName(std::string(name).c_str(), prefix);
  });
  const time_t now = time(nullptr);
  for (const std::string& name : scan.names) {
    struct stat info;
    if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - info.st_mtime < kStaleAfterSeconds) continue;
    RemoveOwnTemporary(directory, name.c_str(), prefix);
  }
}
