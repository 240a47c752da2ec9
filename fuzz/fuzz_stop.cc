// Replaces system/error_stop.cc in the fuzz targets.  It defines every
// operation of that file the targets reach, so the linker never takes the
// real one from the library; a new use of another one fails the link.
#include "fuzz/fuzz_stop.h"

#include "system/error_stop.h"
#include "system/tracked_files.h"

// Like the real stop, it closes the open files: a target runs millions of
// times in one process.
void StopWithError(int error, std::source_location) {
  CloseTrackedFiles();
  throw FuzzStop{error};
}
