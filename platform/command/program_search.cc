/*
 * Turns a command word into the path of an executable regular file. FindProgram turns away words
 * that hold a path, puts the program's own directory ahead of those on PATH and has FindIn try
 * each in turn. The first hit or error ends the search; an empty result without an error means
 * that nothing was found.
 */
#include "platform/command/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/dos_path.h"
#include "host/path_rules.h"
#include "host/program_places.h"
#include "platform/common/files.h"

namespace {

// Directories usually pass the X_OK test too, so the regular file check is what keeps them out.
bool IsRunnable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

ToolError FindIn(const std::string& directory, const std::string& word, std::string& found) {
  const std::string lower = DosLowerCase(word);
  found.clear();
  // The usual spellings first, to spare a scan of a large directory.
  for (const std::string& name : {word, lower}) {
    if (IsRunnable(JoinedPath(directory, name))) {
      found = JoinedPath(directory, name);
      return {};
    }
  }
  // A mixed spelling such as "Arj" for the word "ARJ" is found only here.
  std::string name;
  if (ToolError error = FindIgnoringCase(directory, word, name)) return error;
  if (!name.empty() && IsRunnable(JoinedPath(directory, name))) found = JoinedPath(directory, name);
  return {};
}

}  // namespace

ToolError FindProgram(const std::string& word, std::string& program) {
  program.clear();
  if (word.empty() || word == "." || word == ".." ||
      word.find_first_of("/\\:") != std::string::npos) {
    return {};
  }
  // Never the current directory, for which empty and relative entries of
  // PATH stand.
  std::vector<std::string> directories = PathDirectories();
  if (std::string own = OwnProgramDirectory(); !own.empty()) {
    directories.insert(directories.begin(), own);
  }
  for (const std::string& directory : directories) {
    if (ToolError error = FindIn(directory, word, program)) return error;
    if (!program.empty()) return {};
  }
  return {};
}
