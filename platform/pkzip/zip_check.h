// The proof that a new archive is whole, at a cost in proportion to what
// this run changed: the entries it wrote are inflated and compared with the
// files they came from; the entries it carried over are compared with the
// old archive's as they are stored, without inflating them.
#pragma once

#include <zip.h>

#include <map>
#include <string>

#include "platform/pkzip/deflated_source.h"

// An entry this run wrote: its name and what was read of its file.
struct WrittenEntry {
  std::string name;
  ReadSums sums;
};
// By their index in the new archive.
using WrittenEntries = std::map<zip_uint64_t, WrittenEntry>;

// Fails the run (naming shown_name) unless the archive at new_path has
// expected_count entries, each written entry has its name and inflates to
// the size and CRC read from its file, and each other entry is the old archive's entry of
// the same index: the same directory record, local header and stored bytes.
// old_path is empty when there was no old archive.
void CheckNewArchive(const std::string& old_path, const std::string& new_path,
                     zip_int64_t expected_count, const WrittenEntries& written,
                     const std::string& shown_name);
