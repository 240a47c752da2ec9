#include "platform/command/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/common/files.h"

namespace {

std::string OwnDirectory() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return DirectoryOf(std::string(buffer.data(), static_cast<size_t>(length)));
}

bool IsRunnable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindIn(const std::string& directory, const std::string& word) {
  std::string lower = word;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // The usual spellings first, to spare a scan of a large directory.
  for (const std::string& name : {word, lower}) {
    if (IsRunnable(JoinPath(directory, name))) return JoinPath(directory, name);
  }
  std::string name = FindIgnoringCase(directory, word);
  if (name.empty() || !IsRunnable(JoinPath(directory, name))) return "";
  return JoinPath(directory, name);
}

}  // namespace

std::string FindProgram(const std::string& word) {
  if (word.empty() || word == "." || word == ".." ||
      word.find_first_of("/\\:") != std::string::npos) {
    return "";
  }
  std::vector<std::string> directories;
  if (std::string own = OwnDirectory(); !own.empty()) directories.push_back(own);
  const char* path = std::getenv("PATH");
  std::string_view entries = path ? path : "";
  while (!entries.empty()) {
    size_t end = std::min(entries.find(':'), entries.size());
    std::string directory(entries.substr(0, end));
    entries.remove_prefix(std::min(end + 1, entries.size()));
    // Empty and relative entries stand for the current directory.
    if (!directory.empty() && directory.front() == '/') directories.push_back(directory);
  }
  for (const std::string& directory : directories) {
    if (std::string found = FindIn(directory, word); !found.empty()) return found;
  }
  return "";
}
