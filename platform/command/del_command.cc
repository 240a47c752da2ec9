/*
 * Carries out del for a single DOS path, returning 0 on success, or 1 after printing a DOS
 * message. RunDel checks the argument count, then sends the path to DeleteMatching if its last
 * part holds a wildcard, else to DeleteOne. Both get a host path from HostPathFor, open the
 * directory once and remove names relative to that descriptor. DeleteMatching picks its names with
 * MatchesDosWildcard, which compares blank-padded strings of eleven characters.
 */
#include "platform/command/del_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "host/directory_scan.h"
#include "host/dos_path.h"
#include "host/path_rules.h"
#include "platform/command/dos_messages.h"
#include "toolkit/tool.h"

namespace {

// One field of a name or pattern, padded with blanks to its width.
std::string Field(std::string_view text, size_t width) {
  std::string field;
  for (char c : text) {
    if (field.size() == width) break;
    if (c == '*') {
      field.resize(width, '?');
      break;
    }
    field += DosCapital(c);
  }
  field.resize(width, ' ');
  return field;
}

// Both fields of a name: "USERS.INF" -> "USERS   INF".
std::string Fields(std::string_view name) {
  // Without a dot the extension is three blanks, so "*" fits only names that have none, while
  // "*.*" gives eleven question marks and fits any name.
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return Field(base, 8) + Field(extension, 3);
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string::npos;
}

// Looked at and removed through the one descriptor of its directory, so a
// rename on the way to the directory meanwhile cannot send the removal
// elsewhere; a directory swapped in for the file is refused by unlinkat.
bool IsDirectoryIn(int dir, const char* name) {
  struct stat info;
  return fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A missing name is false here and in IsDirectoryIn, so neither is the plain opposite of the
// other. A symbolic link counts as a file, and the removal takes the link itself.
bool IsFileIn(int dir, const char* name) {
  struct stat info;
  return fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode);
}

int DeleteOne(const std::string& argument) {
  HostPath host = HostPathFor(argument);
  if (host.error != 0) {
    Say(PathErrorMessage(host.error));
    return 1;
  }
  const std::string name = BaseNameOf(host.path);
  const int dir = open(DirectoryOf(host.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || !IsFileIn(dir, name.c_str())) {
    if (dir >= 0) close(dir);
    Say(kFileNotFoundText);
    return 1;
  }
  const bool removed = unlinkat(dir, name.c_str(), 0) == 0;
  close(dir);
  if (!removed) {
    Say(kAccessDeniedText);
    return 1;
  }
  return 0;
}

int DeleteMatching(const std::string& argument) {
  size_t split = argument.find_last_of("\\/");
  // "C:*.BAK" has no slash, so the colon splits it into "C:" and "*.BAK"; the dot added below
  // makes the directory "C:.".
  if (split == std::string::npos && argument.size() >= 2 && argument[1] == ':') split = 1;
  std::string directory_part = split == std::string::npos ? "" : argument.substr(0, split + 1);
  std::string pattern = argument.substr(directory_part.size());
  // The pattern is checked as the name it stands for, wildcards aside.
  std::string plain = pattern;
  for (char& c : plain) c = c == '*' || c == '?' ? 'X' : c;
  HostPath directory = HostPathFor(directory_part + ".");
  if (directory.error == 0 && DosNameOf(plain).empty()) directory.error = kBadFileName;
  if (directory.error != 0) {
    Say(PathErrorMessage(directory.error));
    return 1;
  }
  const int dir = open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    Say(kFileNotFoundText);
    return 1;
  }
  const DirectoryScan scan = ScanDirectory(dir, [&pattern](std::string_view name) {
    const std::string dos_name = DosNameOf(name);
    return !dos_name.empty() && MatchesDosWildcard(pattern, dos_name);
  });
  std::vector<std::string> matches;
  // Directories are dropped before the emptiness test, so a pattern that fits nothing but
  // subdirectories reports a missing file.
  for (const std::string& name : scan.names) {
    if (!IsDirectoryIn(dir, name.c_str())) matches.push_back(name);
  }
  if (matches.empty()) {
    close(dir);
    Say(kFileNotFoundText);
    return 1;
  }
  int status = 0;
  // One refusal does not stop the rest; the message comes once, after the loop.
  for (const std::string& name : matches) {
    if (unlinkat(dir, name.c_str(), 0) != 0) status = 1;
  }
  close(dir);
  if (status != 0) Say(kAccessDeniedText);
  return status;
}

}  // namespace

bool MatchesDosWildcard(std::string_view pattern, std::string_view dos_name) {
  std::string want = Fields(pattern), have = Fields(dos_name);
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

int RunDel(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    Say(kParameterMissingText);
    return 1;
  }
  if (arguments.size() > 1) {
    Say(kTooManyParametersText);
    return 1;
  }
  const std::string& argument = arguments.front();
  size_t last_part = argument.find_last_of("\\/:");
  std::string_view name =
      std::string_view(argument).substr(last_part == std::string::npos ? 0 : last_part + 1);
  return HasWildcard(name) ? DeleteMatching(argument) : DeleteOne(argument);
}
