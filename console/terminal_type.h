// What the terminal type in TERM can do, as far as the screen's bytes rely
// on it.
#pragma once

struct TerminalAbilities {
  // The type's terminfo entries for placing the cursor, the scroll region,
  // erasing, colours and the cursor's visibility are the ANSI sequences the
  // screen sends; on any other type they would show as garbage.
  bool speaks_the_screens_sequences = false;
  // An erase fills the cells with the current background colour rather than
  // the terminal's default one.
  bool erases_in_current_background = false;
};

// Nothing for an unset or empty TERM, for "dumb" and for a type the terminfo
// database does not know.
TerminalAbilities AbilitiesOfTerminal(int fd);
