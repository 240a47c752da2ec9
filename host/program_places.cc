/*
 * Finds the running program through its link in /proc and splits PATH into its absolute
 * directories.
 */
#include "host/program_places.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

std::string OwnProgramPath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target short without an error, so a full buffer counts as unknown.
  if (length <= 0 || static_cast<size_t>(length) == path.size()) return "";
  path.resize(static_cast<size_t>(length));
  return path;
}

std::string OwnProgramDirectory() {
  const std::string path = OwnProgramPath();
  if (path.empty()) return "";
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> PathDirectories() {
  std::vector<std::string> directories;
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "";
  while (!entries.empty()) {
    const size_t end = std::min(entries.find(':'), entries.size());
    const std::string_view directory = entries.substr(0, end);
    // The last entry has no colon after it, so the step is held to what is left. "/a::b:/c" gives
    // "/a" and "/c".
    entries.remove_prefix(std::min(end + 1, entries.size()));
    if (!directory.empty() && directory.front() == '/') directories.emplace_back(directory);
  }
  return directories;
}
