/*
 * Holds the one RunValues object, made on the first call.
 */
#include "app/run_values.h"

RunValues& TheRunValues() {
  static RunValues values;
  return values;
}
