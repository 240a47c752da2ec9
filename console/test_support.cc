/*
 * Turns an illegal console call into an exception carrying error 5.
 */
#include "console/test_support.h"

#include "console/console.h"

void StopOnIllegalCall(std::source_location) {
  throw ConsoleStop{kIllegalCallError};
}
