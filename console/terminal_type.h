// Whether the terminal type in TERM can place the cursor, which every byte
// the screen sends relies on.
#pragma once

// False for an unset or empty TERM, for "dumb", for a type the terminfo
// database does not know, and for one whose entry has no cursor addressing.
bool TerminalCanAddressCursor(int fd);
