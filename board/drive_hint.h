// A path on a DOS drive that DOSDRIVES leaves out names nothing: the hint
// both programs give for it.
#pragma once

#include <string>
#include <string_view>

// The drive of a path that begins with a letter and a colon, in capitals;
// 0 for none.
char DriveOf(std::string_view path);

// True when the DOS path names something on this host.
bool ExistsOnHost(const std::string& dos_path);

// "drive C: of C:\PCB\BACKUP is not mapped (...); set DOSDRIVES ...": for a
// path that names nothing on a drive DOSDRIVES leaves out; else empty.
std::string UnmappedDriveHint(const std::string& dos_path);

// For a path without a drive while the current directory lies on no drive
// DOSDRIVES maps (a value left from another board): that it is looked for on
// drive C; else empty.  Making the directory it names would serve no board.
std::string OffTheDrivesHint(const std::string& dos_path);
