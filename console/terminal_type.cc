#include "console/terminal_type.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string_view>

TerminalAbilities AbilitiesOfTerminal(int fd) {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return {};
  int result = 0;
  // With a result to fill in, setupterm says nothing on the terminal.
  if (setupterm(type, fd, &result) != OK) return {};
  const char* placing = tigetstr(const_cast<char*>("cup"));
  TerminalAbilities abilities;
  abilities.addresses_cursor = placing != nullptr && placing != reinterpret_cast<char*>(-1);
  abilities.erases_in_current_background = tigetflag(const_cast<char*>("bce")) > 0;
  del_curterm(cur_term);
  return abilities;
}
