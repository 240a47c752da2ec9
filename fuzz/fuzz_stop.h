// The run-time error stop of the fuzz targets: an exception instead of an
// exit, so that a stop is an outcome the target checks, not a crash.
#pragma once

#include <string>

struct FuzzStop {
  int error;
};
