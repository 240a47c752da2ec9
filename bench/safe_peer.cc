// The crash-safe peers of the bench, compiled, so that no shell's start-up
// is counted against them: the work of zip -9 -j or unzip -o with the
// guarantee that pkzip and vaultix-archive give, that a crash leaves the old
// file or the new one.
//
//   safe_peer zip ARCHIVE FILE      zip -9 -j into a temporary file beside
//                                   the archive, synced, renamed over it,
//                                   the directory synced
//   safe_peer unzip ARCHIVE DIR     unzip -o into a temporary directory in
//                                   DIR, each file synced and renamed into
//                                   DIR, DIR synced
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Refuse(const std::string& what) {
  std::fprintf(stderr, "safe_peer: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int Zip(const std::string& archive, const std::string& file) {
  const std::string temporary = archive + ".new" + std::to_string(getpid());
  struct stat info;
  const bool exists = stat(archive.c_str(), &info) == 0;
  std::vector<std::string> args = {"zip", "-q", "-9", "-j"};
  if (exists) {
    args.insert(args.end(), {archive, file, "--out", temporary});
  } else {
    args.insert(args.end(), {temporary, file});
  }
  if (!Run(args)) return Refuse("zip " + file);
  if (!SyncPath(temporary, O_RDONLY)) return Refuse("sync " + temporary);
  if (rename(temporary.c_str(), archive.c_str()) != 0) return Refuse("rename " + temporary);
  if (!SyncPath(DirectoryOf(archive), O_RDONLY | O_DIRECTORY)) return Refuse("sync directory");
  return 0;
}

int Unzip(const std::string& archive, const std::string& directory) {
  std::string temporary = directory + "/.unzip-XXXXXX";
  if (mkdtemp(temporary.data()) == nullptr) return Refuse("mkdtemp in " + directory);
  if (!Run({"unzip", "-o", "-qq", archive, "-d", temporary})) return Refuse("unzip " + archive);
  DIR* listing = opendir(temporary.c_str());
  if (listing == nullptr) return Refuse("open " + temporary);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  for (const std::string& name : names) {
    const std::string from = temporary + "/" + name;
    if (!SyncPath(from, O_RDONLY)) return Refuse("sync " + from);
    if (rename(from.c_str(), (directory + "/" + name).c_str()) != 0)
      return Refuse("rename " + from);
  }
  if (rmdir(temporary.c_str()) != 0) return Refuse("remove " + temporary);
  if (!SyncPath(directory, O_RDONLY | O_DIRECTORY)) return Refuse("sync " + directory);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "zip") == 0) return Zip(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "unzip") == 0) return Unzip(argv[2], argv[3]);
  std::fputs("usage: safe_peer zip ARCHIVE FILE | safe_peer unzip ARCHIVE DIR\n", stderr);
  return 2;
}
