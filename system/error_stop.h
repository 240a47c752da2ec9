// The run-time error stop and the normal end of a run.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "host/run_time_errors.h"

// Reports the error with the place of the failing call, closes the open
// files, waits for a key at an interactive console, puts the console back
// and exits with the error number as the exit status.
[[noreturn]] void StopWithError(int error,
                                std::source_location where = std::source_location::current());

// The run's stop for a console operation called out of range, as the run
// registers it with SetIllegalCallStop: error 5 at the caller's place.
[[noreturn]] void StopOnIllegalCall(std::source_location where);

// The normal end: close open files, put the console back, exit with status.
[[noreturn]] void EndRun(int exit_status = 0);
