// The proof that a new archive is whole, at a cost in proportion to what
// this run changed: the entries it wrote are inflated and compared with the
// files they came from; the entries it carried over are compared with the
// old archive's as they are stored, without inflating them.
#pragma once

#include <string>
#include <vector>

#include "formats/zip_format.h"
#include "platform/common/archive_work.h"

// An entry of the new archive: a file of this run (its index among the
// files) or, where file is -1, the old archive's entry at old_index.
struct PlannedEntry {
  std::string name;
  int file = -1;
  size_t old_index = 0;
  // A written entry's deflated chunks, their sizes in order: each inflates
  // on its own, so the check inflates them side by side.
  std::vector<uint32_t> pieces;
};

// Fails unless the new archive (work.copy_name in the private
// directory) holds the planned entries in order, each written entry has its
// name, header and record as written and inflates to the size and CRC read
// from its file, each of its pieces alone, ending on a byte at the end of a
// block, the last ending the stream, and each carried entry is the old archive's: the same
// central record but for its offset, and the same local header, stored
// bytes and data descriptor.  written holds the entries as they were written.
ToolError CheckNewArchive(const ArchiveWork& work, const ZipDirectory& old,
                          const std::vector<PlannedEntry>& plan,
                          const std::vector<ZipEntry>& written);
