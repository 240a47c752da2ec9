// A private directory for one test, removed with everything in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a name inside the directory.
  std::string operator/(std::string_view name) const;
  // Writes a file (creating parent directories), returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  std::string MakeDir(std::string_view name) const;

 private:
  std::string path_;
};

// The names in a directory, sorted; "." and ".." left out.
std::vector<std::string> NamesIn(const std::string& directory);

// Whole-file helpers for absolute paths.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
