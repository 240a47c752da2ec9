#include "host/dos_path.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "host/directory_scan.h"
#include "host/environment.h"
#include "host/path_rules.h"
#include "host/run_time_errors.h"

namespace {

// DOS keeps at most 63 characters of a path behind "C:".
constexpr size_t kMaxPathBehindDrive = 63;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

// Wildcards, control characters and the characters DOS keeps out of names.
bool IsForbidden(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("*?\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

// The system's full form gives a name without a dot that is too long a dot
// after its eighth character and keeps four characters behind it; the file
// system then keeps three, as of every extension.
constexpr size_t kFullFormInsertedExtension = 4;
constexpr size_t kFileSystemExtension = 3;

// One name of a path, already in capitals, into eight plus three.
std::string EightPlusThree(std::string_view name, size_t inserted_extension) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (name.size() <= 8) return std::string(name);
    return std::string(name.substr(0, 8)) + "." + std::string(name.substr(8, inserted_extension));
  }
  if (dot == 0 || name.find('.', dot + 1) != std::string_view::npos) return "";
  std::string result(name.substr(0, std::min<size_t>(dot, 8)));
  std::string_view extension = name.substr(dot + 1, 3);
  if (!extension.empty()) result += "." + std::string(extension);
  return result;
}

// The name under which the file system keeps a name of the full form.
std::string OnDisk(std::string_view full_form_name) {
  return EightPlusThree(full_form_name, kFileSystemExtension);
}

struct PathPart {
  std::string dos_name;
  std::string host_name;  // empty while unknown
};

struct Drives {
  std::map<char, std::string> roots;  // letter -> host directory
  char current = 'C';
  std::vector<PathPart> current_dir;  // of the current drive
  int error = 0;                      // the current directory has no DOS form
  bool holds_current_dir = true;      // some drive's directory holds the process's
};

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : path;
}

// The parts of the host path below a root; false when it is not below.
bool PlaceBelow(const std::string& root, const std::string& path, std::string_view& rest) {
  if (root == "/") {
    rest = std::string_view(path).substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest = {};
    return true;
  }
  if (path[root.size()] != '/') return false;
  rest = std::string_view(path).substr(root.size() + 1);
  return true;
}

// The drives that DOSDRIVES names: letter -> host directory.
std::map<char, std::string> DrivesInSetting() {
  std::map<char, std::string> roots;
  const std::string setting = DosDrivesSetting();
  std::string_view entries = setting;
  while (!entries.empty()) {
    size_t end = std::min(entries.find(';'), entries.size());
    std::string_view entry = entries.substr(0, end);
    entries.remove_prefix(std::min(end + 1, entries.size()));
    if (entry.size() > 2 && IsLetter(entry[0]) && entry[1] == '=')
      roots[DosCapital(entry[0])] = WithoutTrailingSlashes(std::string(entry.substr(2)));
  }
  return roots;
}

Drives ReadDrives() {
  Drives drives;
  drives.roots = DrivesInSetting();
  const AbsoluteHostPath current = AbsolutePathOf(".");
  // A current directory that is gone is no place to resolve a relative path
  // from; the root would name other files.
  if (current.error != 0) drives.error = kPathNotFound;
  const std::string& cwd = current.path;
  std::string_view below;
  if (drives.roots.empty()) {
    drives.roots['C'] = "/";
    if (current.error == 0) PlaceBelow("/", cwd, below);
  } else if (current.error == 0) {
    size_t longest = 0;
    bool found = false;
    for (const auto& [letter, root] : drives.roots) {
      std::string canonical = Canonical(root);
      std::string_view rest;
      if (PlaceBelow(canonical, cwd, rest) && (!found || canonical.size() > longest)) {
        found = true;
        longest = canonical.size();
        drives.current = letter;
        below = rest;
      }
    }
    drives.holds_current_dir = found;
  }
  while (!below.empty()) {
    size_t end = std::min(below.find('/'), below.size());
    std::string host_name(below.substr(0, end));
    below.remove_prefix(std::min(end + 1, below.size()));
    if (host_name.empty()) continue;
    std::string dos_name = DosNameOf(host_name);
    if (dos_name.empty()) drives.error = kBadFileName;
    drives.current_dir.push_back({dos_name, host_name});
  }
  return drives;
}

struct ResolvedPath {
  char drive = 'C';
  std::vector<PathPart> parts;
  int error = 0;
};

ResolvedPath Resolve(std::string_view dos_path, const Drives& drives) {
  ResolvedPath resolved;
  if (dos_path.empty()) {
    resolved.error = kBadFileNameOrNumber;
    return resolved;
  }
  bool has_drive = HasDrive(dos_path);
  for (size_t i = has_drive ? 2 : 0; i < dos_path.size(); ++i) {
    if (IsForbidden(dos_path[i])) {
      resolved.error = kBadFileName;
      return resolved;
    }
  }
  resolved.drive = has_drive ? DosCapital(dos_path[0]) : drives.current;
  std::string_view rest = has_drive ? dos_path.substr(2) : dos_path;
  if (rest.empty() || !IsSeparator(rest.front())) {
    if (!drives.roots.contains(resolved.drive)) {
      resolved.error = kDeviceUnavailable;
      return resolved;
    }
    if (resolved.drive == drives.current) {
      if (drives.error != 0) {
        resolved.error = drives.error;
        return resolved;
      }
      resolved.parts = drives.current_dir;
    }
  }
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string name = DosCapitals(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!resolved.parts.empty()) resolved.parts.pop_back();
      continue;
    }
    std::string dos_name = EightPlusThree(name, kFullFormInsertedExtension);
    if (dos_name.empty()) {
      resolved.error = kBadFileName;
      return resolved;
    }
    resolved.parts.push_back({dos_name, ""});
  }
  // Where a path runs through the current directory, that directory's own
  // host names hold, even when another host name has the same DOS form.
  if (resolved.drive == drives.current) {
    for (size_t i = 0; i < resolved.parts.size() && i < drives.current_dir.size(); ++i) {
      if (OnDisk(resolved.parts[i].dos_name) != drives.current_dir[i].dos_name) break;
      resolved.parts[i].host_name = drives.current_dir[i].host_name;
    }
  }
  size_t length = 1;  // the root's backslash
  for (const PathPart& part : resolved.parts) length += part.dos_name.size() + 1;
  if (!resolved.parts.empty()) --length;
  if (length > kMaxPathBehindDrive) resolved.error = kBadFileName;
  return resolved;
}

// What a part names on the host: its one host name, or the name it would be
// created under when it names none.  to_write: a last part whose only
// right names are its DOS name in capitals and its spelling in the path.
std::string HostNameOfPart(const std::string& directory, const std::string& on_disk, bool to_write,
                           std::string_view spelled, std::string& ambiguity) {
  const std::vector<std::string> names = HostNamesOf(directory, on_disk);
  if (to_write) {
    if (names.empty()) return on_disk;
    // A file of exactly the name the path spells is that file, not a
    // look-alike: an interpreter that keeps the spelling made it so.
    if (names.size() == 1 && (names[0] == on_disk || names[0] == spelled)) return names[0];
    ambiguity = on_disk + " in " + directory + " is also the DOS name of " + ListedNames(names);
    return "";
  }
  if (names.size() > 1) {
    ambiguity = on_disk + " in " + directory + " names more than one file: " + ListedNames(names);
    return "";
  }
  if (!names.empty()) return names[0];
  // A directory we may search but not list still shows its exact names.
  struct stat info;
  return lstat(JoinedPath(directory, on_disk).c_str(), &info) == 0 ? on_disk : "";
}

// The path's last part as it is spelled, before the full form's capitals.
std::string_view SpelledLastPart(std::string_view dos_path) {
  return LastPartOf(HasDrive(dos_path) ? dos_path.substr(2) : dos_path);
}

HostPath HostPathOfParts(std::string_view dos_path, bool to_write) {
  Drives drives = ReadDrives();
  ResolvedPath resolved = Resolve(dos_path, drives);
  if (resolved.error != 0) return {"", resolved.error, ""};
  auto root = drives.roots.find(resolved.drive);
  if (root == drives.roots.end()) return {"", kDeviceUnavailable, ""};
  std::string path = root->second;
  bool exists = true;  // once a part is missing, nothing below it is looked up
  for (size_t i = 0; i < resolved.parts.size(); ++i) {
    const PathPart& part = resolved.parts[i];
    std::string host_name = part.host_name;
    std::string on_disk = OnDisk(part.dos_name);
    const bool last = i + 1 == resolved.parts.size();
    if (last && to_write) host_name.clear();
    if (host_name.empty() && exists) {
      std::string ambiguity;
      host_name =
          HostNameOfPart(path, on_disk, last && to_write, SpelledLastPart(dos_path), ambiguity);
      if (!ambiguity.empty()) return {"", kBadFileName, ambiguity};
    }
    if (host_name.empty()) {
      exists = false;
      host_name = on_disk;
    }
    path = JoinedPath(path, host_name);
  }
  return {path, 0, ""};
}

}  // namespace

std::string DosNameOf(std::string_view host_name) {
  if (host_name == "." || host_name == "..") return "";
  for (char c : host_name) {
    if (IsForbidden(c) || IsSeparator(c)) return "";
  }
  return EightPlusThree(DosCapitals(host_name), kFileSystemExtension);
}

DosFullForm FullFormOf(std::string_view dos_path) {
  ResolvedPath resolved = Resolve(dos_path, ReadDrives());
  if (resolved.error != 0) return {"", resolved.error};
  std::string path{resolved.drive, ':'};
  for (const PathPart& part : resolved.parts) path += "\\" + part.dos_name;
  if (resolved.parts.empty()) path += "\\";
  return {path, 0};
}

HostPath HostPathFor(std::string_view dos_path) {
  return HostPathOfParts(dos_path, false);
}

HostPath HostPathToWrite(std::string_view dos_path) {
  return HostPathOfParts(dos_path, true);
}

std::vector<std::string> HostNamesOf(const std::string& directory, std::string_view dos_name) {
  return EntriesMatching(directory, [dos_name](std::string_view name) {
    return SameDosName(name, dos_name) || DosNameOf(name) == dos_name;
  });
}

std::string HostPathOf(std::string_view dos_path) {
  return HostPathFor(dos_path).path;
}

bool LooksLikeDosPath(std::string_view text) {
  return text.find('\\') != std::string_view::npos || HasDrive(text);
}

bool DosDrivesNames(char drive) {
  return IsLetter(drive) && DrivesInSetting().count(DosCapital(drive)) != 0;
}

char DosCapital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string DosCapitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = DosCapital(c);
  return result;
}

std::string DosLowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return result;
}

bool SameDosName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && DosCapitals(a) == DosCapitals(b);
}

std::string_view LastPartOf(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string ListedNames(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

bool CurrentDirectoryIsOnADrive() {
  return ReadDrives().holds_current_dir;
}
