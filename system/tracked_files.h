// The files the program holds open, which the run's stop closes.  Apart
// from the stop, so that a stand-in for the stop closes the same files.
#pragma once

#include <vector>

// fd is a descriptor.
void TrackOpenFile(int fd);
// Returns 0, or the run-time error of a close that failed, for the caller
// to stop with.
[[nodiscard]] int CloseTrackedFile(int fd);
// No longer closed by the stop: for a caller that closes the file itself
// and says why a close failed.
void UntrackOpenFile(int fd);
// Closes every tracked file, the last tracked first, and forgets them all;
// returns the run-time error of each close that failed, in that order.
std::vector<int> CloseTrackedFiles();
