/*
 * Every stop throws the same error number, 5; the call's location is dropped.
 */
#include "console/test_support.h"

void ThrowConsoleStop(std::source_location) {
  throw ConsoleStop{kIllegalCallError};
}
