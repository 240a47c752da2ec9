// Updating an archive so that a crash at any moment leaves the old archive
// or the new one, and so that nobody else who can write the archive's
// directory can change what is archived or where it goes.  The tool works in
// a private directory beside the archive (mode 0700, held open), the old
// archive is opened once without following a link, and only a finished copy
// is renamed over it, all through directory descriptors.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "toolkit/tool.h"

// The archive a command line names.  A name whose last part has no dot gets
// the extension (".ZIP"); an existing archive is found ignoring case.
ToolError ArchivePathOf(const std::string& given, const std::string& extension, std::string& path);

struct ArchiveWork {
  std::string archive;    // the real archive's path, as messages name it
  int directory = -1;     // the archive's directory, locked for the update
  std::string name;       // the archive's name in it
  int old_archive = -1;   // the old archive, ours and locked; -1 for a new one
  bool existed = false;   // old_archive >= 0
  int work = -1;          // the private directory
  std::string work_name;  // its name in directory
  std::string copy_name;  // the new archive inside work: the archive's name
  std::string copy;       // WorkPath(copy_name), for code that wants a path
  mode_t mode = 0;        // the new archive's: no wider than any member's
};

// What the tool finds under work.copy_name in the private directory: a copy
// of the old archive to change, or nothing, for a tool that reads the old
// archive through work.old_archive and writes the new one there itself.
enum class WorkCopy { kOfOldArchive, kNone };

// Opens the archive's directory and takes the update lock there (waiting a
// bounded time for another update), opens the old archive and takes its
// locks (waiting a bounded time for another program), and makes the private
// directory.  An old archive that is a link, not a regular file or another
// user's file is refused.
ToolError BeginArchiveWork(const std::string& archive, WorkCopy copy, ArchiveWork& work);

// A path that reaches name inside the private directory however the
// directory is renamed meanwhile (through /proc/self/fd).
std::string WorkPath(const ArchiveWork& work, const std::string& name);

// A file to add: opened without following a link at its last part and
// without blocking, and refused with the reason unless it is a regular file
// owned by the running user.  Narrows work.mode to its permission bits.
// fd gets the descriptor, info what it is.
ToolError OpenMember(ArchiveWork& work, const std::string& path, struct stat& info, int& fd);

// Makes the opened member reachable as relative_name ("members/USERS")
// inside the private directory, for a tool that opens files by name: a
// hard link to it where possible, else a copy with its times.
ToolError PlaceMember(const ArchiveWork& work, int member, const std::string& relative_name);

// Sets work.mode on the finished copy, syncs it, renames it over the
// archive, syncs the directory and removes the private directory.
ToolError CommitArchiveWork(ArchiveWork& work);

// Removes the private directory and whatever the tool left in it.
void EndArchiveWork(ArchiveWork& work);
