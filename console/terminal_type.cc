#include "console/terminal_type.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A capability's string, empty when the type lacks it.
std::string_view Entry(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// Padding ($<5>) is for terminals on slow lines, and the character set
// selections (ESC ( B, SI) that some types add to their resets are for
// line-drawing sets the screen never selects: neither is compared.
std::string WithoutPaddingAndCharacterSets(std::string_view text) {
  std::string kept;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.substr(at, 2) == "$<") {
      const size_t end = text.find('>', at);
      if (end != std::string_view::npos) {
        at = end;
        continue;
      }
    }
    if (text.substr(at, 3) == "\x1b(B") {
      at += 2;
      continue;
    }
    if (text[at] == '\x0f') continue;
    kept += text[at];
  }
  return kept;
}

// The capability with its parameters filled in, as the terminal gets it.
std::string Filled(std::string_view entry, int first, int second = 0) {
  if (entry.empty()) return "";
  const char* filled = tiparm(entry.data(), first, second);
  return filled == nullptr ? "" : WithoutPaddingAndCharacterSets(filled);
}

bool PlacesTheCursorAsTheScreenDoes() {
  const std::string_view cup = Entry("cup");
  return Filled(cup, 0, 0) == "\x1b[1;1H" && Filled(cup, 24, 79) == "\x1b[25;80H";
}

bool ScrollsAndErasesAsTheScreenDoes() {
  return Filled(Entry("csr"), 10, 18) == "\x1b[11;19r" &&
         WithoutPaddingAndCharacterSets(Entry("ed")) == "\x1b[J";
}

// A type without colours gets them too: an ANSI terminal ignores the
// parameters it lacks, as long as its reset is the ANSI one.
bool SetsAttributesAsTheScreenDoes() {
  const std::string reset = WithoutPaddingAndCharacterSets(Entry("sgr0"));
  if (reset != "\x1b[m" && reset != "\x1b[0m") return false;
  const std::string_view foreground = Entry("setaf");
  const std::string_view background = Entry("setab");
  for (int colour = 0; colour < 8; ++colour) {
    const std::string digit = std::to_string(colour);
    if (!foreground.empty() && Filled(foreground, colour) != "\x1b[3" + digit + "m") return false;
    if (!background.empty() && Filled(background, colour) != "\x1b[4" + digit + "m") return false;
  }
  return true;
}

bool ContainsWhereGiven(std::string_view entry, std::string_view sequence) {
  return entry.empty() || entry.find(sequence) != std::string_view::npos;
}

bool HidesTheCursorAsTheScreenDoes() {
  return ContainsWhereGiven(Entry("civis"), "\x1b[?25l") &&
         ContainsWhereGiven(Entry("cnorm"), "\x1b[?25h");
}

}  // namespace

TerminalAbilities AbilitiesOfTerminal(int fd) {
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return {};
  int result = 0;
  // With a result to fill in, setupterm says nothing on the terminal.
  if (setupterm(type, fd, &result) != OK) return {};
  TerminalAbilities abilities;
  abilities.speaks_the_screens_sequences =
      PlacesTheCursorAsTheScreenDoes() && ScrollsAndErasesAsTheScreenDoes() &&
      SetsAttributesAsTheScreenDoes() && HidesTheCursorAsTheScreenDoes();
  abilities.erases_in_current_background = tigetflag(const_cast<char*>("bce")) > 0;
  del_curterm(cur_term);
  return abilities;
}
