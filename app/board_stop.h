// A board that cannot be read stops the run as the run's own errors do.
#pragma once

#include "board/configuration.h"

// The reason (and hint) as failure notes, then the run-time error stop at
// the place the error was found.
[[noreturn]] void StopForBoardError(const BoardError& error);
