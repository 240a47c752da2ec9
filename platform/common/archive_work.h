// Updating an archive so that a crash at any moment leaves the old archive
// or the new one: the tool works on a copy in a private directory beside the
// archive, and only a finished copy is renamed over it.
#pragma once

#include <sys/types.h>

#include <string>

// The archive a command line names.  A name whose last part has no dot gets
// the extension (".ZIP"); an existing archive is found ignoring case.
std::string ArchivePathOf(const std::string& given, const std::string& extension);

struct ArchiveWork {
  std::string archive;    // the real archive
  std::string directory;  // private, beside the archive
  std::string copy;       // directory + the archive's own name
  bool existed = false;   // else the tool creates the copy
  mode_t mode = 0;        // the archive's permission bits, kept
};

// Makes the private directory and, when the archive exists, the copy: a
// hard link where link_is_enough (the tool never writes the file it opened,
// only replaces it), else a copy of its bytes.
ArchiveWork BeginArchiveWork(const std::string& archive, bool link_is_enough);

// Syncs the finished copy, renames it over the archive, syncs the directory
// and removes the private directory.
void CommitArchiveWork(const ArchiveWork& work);

// Removes the private directory and whatever the tool left in it.
void EndArchiveWork(const ArchiveWork& work);
