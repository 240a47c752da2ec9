// For the console's tests: the run-time error stop as an exception, so a test
// can see which error an operation raised and that nothing changed.
#pragma once

struct ConsoleStop {
  int error;
};
