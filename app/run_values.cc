#include "app/run_values.h"

RunValues& Run() {
  static RunValues values;
  return values;
}
