/*
 * Works on the text of paths by their last slash, and asks the system only for the current
 * directory.
 */
#include "host/path_rules.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A path that ends in a slash has an empty last part: "dir/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinedPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

AbsoluteHostPath AbsolutePathOf(const std::string& path) {
  if (!path.empty() && path.front() == '/') return {path, 0};
  // Given no buffer, getcwd allocates one of the length needed, which free must release.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return {"", errno};
  if (path.empty() || path == ".") return {cwd.get(), 0};
  return {JoinedPath(cwd.get(), path), 0};
}

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type, so 0100640 gives "0640" and four digits always fit.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}
