/*
 * Builds the operator's hint for a DOS path that DOSDRIVES leads astray, as text only, changing
 * nothing. DriveOf splits the cases: UnmappedDriveHint answers only for paths with a drive letter,
 * OffTheDrivesHint only for those without, so at most one gives text for a path.
 */
#include "board/drive_hint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host/dos_path.h"
#include "host/environment.h"

char DriveOf(std::string_view path) {
  // The length test comes first, so path[1] is never read from an empty or one-character path;
  // "C:" alone passes.
  if (path.size() < 2 || path[1] != ':') return 0;
  const char capital = DosCapital(path[0]);
  return capital >= 'A' && capital <= 'Z' ? capital : 0;
}

bool ExistsOnHost(const std::string& dos_path) {
  const HostPath host = HostPathFor(dos_path);
  struct stat info {};
  // A failed mapping skips stat; a dangling symbolic link counts as absent, since stat follows
  // links.
  return host.error == 0 && stat(host.path.c_str(), &info) == 0;
}

std::string UnmappedDriveHint(const std::string& dos_path) {
  const char drive = DriveOf(dos_path);
  if (drive == 0 || DosDrivesNames(drive) || ExistsOnHost(dos_path)) return "";
  const std::string setting = DosDrivesSetting();
  const std::string now = setting.empty()
                              ? "DOSDRIVES is not set, so drive C: is / and no other drive exists"
                              : "DOSDRIVES=" + setting + " does not map it";
  return "drive " + std::string(1, drive) + ": of " + dos_path + " is not mapped (" + now +
         "); set DOSDRIVES to the host directory of each drive, e.g. DOSDRIVES='" +
         std::string(1, drive) + "=/srv/pcb' (README: \"DOS paths and DOSDRIVES\")";
}

std::string OffTheDrivesHint(const std::string& dos_path) {
  if (DriveOf(dos_path) != 0 || CurrentDirectoryIsOnADrive()) return "";
  // With a null buffer getcwd allocates the result, hence free as the deleter; on failure it is
  // null and shows as "?".
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  const HostPath host = HostPathFor("C:\\");
  return "the current directory " + std::string(cwd ? cwd.get() : "?") +
         " lies on no drive that DOSDRIVES=" + DosDrivesSetting() + " maps, so " + dos_path +
         " is taken on drive C: (" + (host.path.empty() ? "not mapped either" : host.path) +
         "); set DOSDRIVES to this board's drives, or unset it (README: \"DOS paths and "
         "DOSDRIVES\")";
}
