// For the console's tests: the run-time error stop as an exception, so a test
// can see which error an operation raised and that nothing changed.
#pragma once

#include <source_location>

// The number the programs stop with, as the run-time error stop gives it.
inline constexpr int kIllegalCallError = 5;

struct ConsoleStop {
  int error;
};

// Throws ConsoleStop: what the tests register with SetIllegalCallStop.
[[noreturn]] void ThrowConsoleStop(std::source_location where);
