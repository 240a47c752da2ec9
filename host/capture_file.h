// Where a child's output, or a text handed to a child, is kept: a file in
// memory with no name, which no one else can open, replace or read, and
// which goes with its last descriptor.
#pragma once

#include <string_view>

// -1 with errno when it cannot be made.  Closed on exec: a child gets it
// only as one of the descriptors it is given.
int OpenCaptureFile(const char* what);
// The same, holding the contents and read from its start.
int OpenCaptureFileWith(const char* what, std::string_view contents);
