#include "console/test_support.h"

#include "system/error_stop.h"

void StopWithError(int error, std::source_location) {
  throw ConsoleStop{error};
}
