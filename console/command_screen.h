// What the screen of a command costs, for tests and the benchmark.
#pragma once

// How many terminal emulators the commands' output has needed so far.
int CommandEmulatorsStarted();
