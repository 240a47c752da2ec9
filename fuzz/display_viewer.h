// A terminal that watches the console's display: every byte the console
// sends to its display goes into an emulator, which must then show what
// the console's model holds.
#pragma once

#include <string>

#include "console/screen.h"

// Makes a memory file the console's display and starts an empty terminal
// of the model's size on it.
void AttachViewer();
void DetachViewer();
// Feeds the bytes the console sent since the last call.  Returns an empty
// text when the terminal shows the model's cells, colours and cursor, or
// when the console has not drawn yet; else the first difference.
std::string ViewerDifference(const Screen& screen);
