// Names come from directories that others may write, and a name can hold
// bytes that a terminal takes as commands (ESC, CSI).  Everything a program
// prints that may hold a name passes through here.
#pragma once

#include <string>
#include <string_view>

// The text with C0 controls, DEL, C1 controls and the UTF-8 forms of C1
// shown as \xHH, each byte; with keep_line_ends, a line feed stays one.
// Other UTF-8 and other bytes pass unchanged.
std::string ShownText(std::string_view text, bool keep_line_ends = false);
