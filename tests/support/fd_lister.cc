// Stands in for a program that a run starts, to show what it inherits:
// appends one line to $FD_LISTER_LOG, "NAME ARG...|N=TARGET|N=TARGET...",
// for every open descriptor but the standard three and the reason channel
// the run offers, then carries on as the program it stands in for: as a
// command interpreter it hands the line to $FD_LISTER_INTERPRETER; named
// arj, arc or nomarch it becomes the real one in /usr/bin.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Listing(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
  const char* channel = std::getenv("VAULTIX_REASONS_FD");
  const int reasons = channel != nullptr ? std::atoi(channel) : -1;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return line + "|cannot list";
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds) || fd == reasons) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) std::strcpy(target, "?");
    line += "|" + std::to_string(fd) + "=" + target;
  }
  closedir(fds);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string line = Listing(argc, argv) + "\n";
  if (const char* log = std::getenv("FD_LISTER_LOG")) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, line.data(), line.size()) < 0) return 127;
      close(fd);
    }
  }
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  std::string next;
  if (name == "arj" || name == "arc" || name == "nomarch") {
    next = "/usr/bin/" + name;
  } else if (const char* interpreter = std::getenv("FD_LISTER_INTERPRETER")) {
    next = interpreter;
  } else {
    return 0;
  }
  argv[0] = next.data();
  execv(next.c_str(), argv);
  return 127;
}
