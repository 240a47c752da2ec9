#include "console/terminal_type.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string_view>

bool TerminalCanAddressCursor(int fd) {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return false;
  int result = 0;
  // With a result to fill in, setupterm says nothing on the terminal.
  if (setupterm(type, fd, &result) != OK) return false;
  const char* placing = tigetstr(const_cast<char*>("cup"));
  const bool can = placing != nullptr && placing != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return can;
}
