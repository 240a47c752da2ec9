// DOS paths on this host.  Drive letters map to host directories through the
// environment entry DOSDRIVES ("C=/srv/pcb;D=/mnt/arc"); without it drive C
// is "/" and the current drive.  "\" and "/" both separate.
//
// With DOSDRIVES set, the current drive is the one whose host directory holds
// the process's current directory (the longest such directory wins), else C;
// its current directory is the process's place below that directory.  Every
// other drive's current directory is its root.  A letter that DOSDRIVES does
// not name is a drive that does not exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DosFullForm {
  std::string path;  // e.g. "C:\PCB\EVENTLOG.S"; empty when error is set
  int error = 0;     // a run-time error number: 64 bad name, 68 unknown drive
};

// The system's full form: capitals, drive filled in, relative paths behind
// the current directory of their drive, "." and ".." resolved, names cut to
// eight plus three.  Errors: 52 for an empty path; 64 for a wildcard, a
// control character, one of "+,:;<=>[]| (a colon only after a drive letter),
// a name of two dots or none before its dot, or a full form of 64 or more
// characters behind the drive's colon; 68 for a relative path on a drive that
// does not exist; 76 for a relative path on the current drive when the
// process's current directory is gone.
DosFullForm FullFormOf(std::string_view dos_path);

struct HostPath {
  std::string path;  // empty when error is set
  int error = 0;     // as for the full form; also 68 for any path on a drive
                     // that does not exist, and 64 with ambiguity
  // A DOS name means exactly one file: set when a part matches more than
  // one host name, saying which; error is then 64.
  std::string ambiguity;
};

// The host path that a DOS path names.  Each part that exists on the host is
// matched ignoring case and by its eight-plus-three form, and must match
// one host name only; parts that do not exist keep the name that the full
// form gives them.
HostPath HostPathFor(std::string_view dos_path);
// The same for a file to be written: its last part is the DOS name in
// capitals, or a file there of exactly the path's own spelling of it; any
// other host name that DOS sees as it is an ambiguity.
HostPath HostPathToWrite(std::string_view dos_path);

// Every host name in a directory that DOS sees under a DOS name (in
// capitals, eight plus three), sorted: those that differ in case only and
// those whose eight-plus-three form it is.
std::vector<std::string> HostNamesOf(const std::string& directory, std::string_view dos_name);

// HostPathFor's path: empty when the DOS path names no host path.
std::string HostPathOf(std::string_view dos_path);

// True when DOSDRIVES names the drive letter (in either case); without
// DOSDRIVES, drive C is the host's / by default and no drive is named.
bool DosDrivesNames(char drive);

// False when DOSDRIVES maps no drive whose directory holds the process's
// current directory: the current drive is then C, at its root.
bool CurrentDirectoryIsOnADrive();

// True for a text that names a DOS path: it holds a backslash, or begins with
// a drive letter and a colon.
bool LooksLikeDosPath(std::string_view text);

// DOS names ignore case in ASCII letters alone; these are the one rule for it.
char DosCapital(char c);
std::string DosCapitals(std::string_view text);
// A to Z lowered, as a host program's usual spelling of a DOS word.
std::string DosLowerCase(std::string_view text);
bool SameDosName(std::string_view a, std::string_view b);

// The eight-plus-three name under which DOS sees a host file name
// ("EventLogs" -> "EVENTLOG.S", "LongFileName.text" -> "LONGFILE.TEX");
// empty for a name that DOS cannot name.
std::string DosNameOf(std::string_view host_name);

// The last part of a path, or of a name an archive stores: after its last
// "\" or "/".
std::string_view LastPartOf(std::string_view path);

// Host names for a reason: "A, B and C".
std::string ListedNames(const std::vector<std::string>& names);
