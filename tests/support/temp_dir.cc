/*
 * Makes a fresh directory under the system's temporary directory and deletes the whole tree when
 * the object goes. Write and Read turn a name into a path below it and leave the work to the free
 * functions, which take any path. A failed mkdtemp or file write is recorded as a test failure
 * without throwing.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vaultix-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern itself, so path_ can only be taken after the call.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory on the next increment, so the rights must be added first.
    // Symlinks are left out because permissions follows them and would change a target outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  // An absolute name would replace path_ altogether, so names must be relative.
  return (fs::path(path_) / fs::path(name)).string();
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string path = *this / name;
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, bytes);
  return path;
}

std::string TempDir::Read(std::string_view name) const {
  return ReadFile(*this / name);
}

bool TempDir::Exists(std::string_view name) const {
  std::error_code ignored;
  return fs::exists(*this / name, ignored);
}

std::string TempDir::MakeDir(std::string_view name) const {
  std::string path = *this / name;
  fs::create_directories(path);
  return path;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  // A directory that cannot be opened gives the same result as an empty one.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}
