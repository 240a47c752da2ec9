/*
 * Takes a line apart in one pass from left to right. The main loop and read_word share one
 * position, and each turn skips a blank, reads a word, or reads a redirection with its target.
 */
#include "platform/command/command_line.h"

namespace {

// Tabs separate too, as they do for DOS.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool EndsWord(char c) {
  return IsBlank(c) || c == '<' || c == '>';
}

}  // namespace

CommandLine ParseCommandLine(std::string_view line) {
  CommandLine result;
  size_t at = 0;
  auto read_word = [&] {
    size_t start = at;
    while (at < line.size() && !EndsWord(line[at])) ++at;
    return std::string(line.substr(start, at - start));
  };
  while (at < line.size()) {
    char c = line[at];
    if (IsBlank(c)) {
      ++at;
      continue;
    }
    if (c != '<' && c != '>') {
      // The character here is neither a blank nor a sign, so the word has at least one character
      // and the loop moves on.
      result.words.push_back(read_word());
      continue;
    }
    bool is_output = c == '>';
    bool append = is_output && at + 1 < line.size() && line[at + 1] == '>';
    at += append ? 2 : 1;
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::string target = read_word();
    // Empty at the end of the line or before another sign, as in "cmd > < x".
    if (target.empty()) {
      result.syntax_error = true;
      return result;
    }
    if (is_output) {
      // A later redirection replaces an earlier one, its append flag included.
      result.output = target;
      result.append = append;
    } else {
      result.input = target;
    }
  }
  return result;
}

bool IsNullDevice(std::string_view name) {
  if (name.ends_with(':')) name.remove_suffix(1);
  if (name.size() != 3) return false;
  return (name[0] == 'N' || name[0] == 'n') && (name[1] == 'U' || name[1] == 'u') &&
         (name[2] == 'L' || name[2] == 'l');
}
