// DOS paths on this host.  Drive letters map to host directories through the
// environment entry DOSDRIVES ("C=/srv/pcb;D=/mnt/arc"); without it drive C
// is "/" and the current drive.  "\" and "/" both separate.
#pragma once

#include <string>
#include <string_view>

struct DosFullForm {
  std::string path;  // e.g. "C:\PCB\EVENTLOG.S"; empty when error is set
  int error = 0;     // a run-time error number: 64 bad name, 68 unknown drive
};

// The system's full form: capitals, drive filled in, relative paths behind
// the current directory of their drive, "." and ".." resolved, names cut to
// eight plus three.
DosFullForm FullFormOf(std::string_view dos_path);

// The host path that a DOS path names.  Each part that exists on the host is
// matched ignoring case and by its eight-plus-three form; parts that do not
// exist keep the name that the full form gives them.
std::string HostPathOf(std::string_view dos_path);

// True for a text that names a DOS path: it holds a backslash, or begins with
// a drive letter and a colon.
bool LooksLikeDosPath(std::string_view text);
