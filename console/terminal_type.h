// What the terminal type in TERM can do, as far as the screen's bytes rely
// on it.
#pragma once

struct TerminalAbilities {
  // Every byte the screen sends relies on placing the cursor.
  bool addresses_cursor = false;
  // An erase fills the cells with the current background colour rather than
  // the terminal's default one.
  bool erases_in_current_background = false;
};

// Nothing for an unset or empty TERM, for "dumb" and for a type the terminfo
// database does not know.
TerminalAbilities AbilitiesOfTerminal(int fd);
