// Every member of an archive unpacked into a private directory, with its
// stored time, by the format's own reader: reading them all back is the
// archive's test (every member's CRC).
#pragma once

#include <string>
#include <vector>

#include "archives/disk/dated_archives.h"

struct MemberFound {
  std::string name;     // as stored
  bool intact = false;  // read back whole with its CRC right, and unpacked
  std::string problem;  // why not, when not
};

struct Unpacked {
  bool whole = false;                // the format's own test passed
  std::string why_not;               // what it found otherwise
  std::vector<MemberFound> members;  // as the archive holds them
  int members_dir = -1;              // each intact member under its stored name
  int work = -1;                     // the private directory around it
  int parent = -1;                   // where that directory is, and its name
  std::string work_name;
};

// Unpacks the opened archive (for NONE: the copies in the backup directory)
// into a private directory made in parent, which must stay open.  A member
// whose name holds a path, or whose last part another member's repeats as
// a DOS name, is damaged, and so is the archive.  Fails when the work
// directory or a member cannot be written; the directory is then left to
// the program's end, which removes it.
ArchiveError Unpack(const Board& board, const OpenedArchive& archive, int parent, Unpacked& result);
// Removes the private directory with everything in it, and nothing else.
void EndUnpacked(Unpacked& unpacked);

// The member of that name, ignoring case, an intact one before a damaged
// one; nullptr when the archive holds none.
const MemberFound* FindMember(const Unpacked& unpacked, const std::string& name);

// Why a member may be missing: " (what the format's test found)" when the
// archive did not read back whole, else empty.
std::string WhyUnread(const Unpacked& unpacked);

// Moves a file, open as file (closed on return), from one directory into
// another under the same name, whole and on the disk.  Without replace it
// fails (EEXIST) on any name that is there, a link or not; with replace it
// replaces the name itself and never follows it.
PlaceFailure PlaceMember(int file, int from, const std::string& name, int target, bool replace);

// A member name that is safe to create in a directory: a DOS name, without
// any path.
bool IsPlainMemberName(const std::string& name);

// The formats' readers, for Unpack.
ArchiveError UnpackZip(const OpenedArchive& archive, int into, Unpacked& result);
ArchiveError UnpackWithTool(const OpenedArchive& archive, int work, Unpacked& result);
