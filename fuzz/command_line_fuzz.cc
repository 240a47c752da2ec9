// Any line handed to the command interpreter gives a command, its arguments
// and redirections, or a syntax error.  No word or file name is empty or
// holds a separator, and the parts put back together read the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/command/command_line.h"

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '<' || c == '>';
}

bool IsCleanName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (IsSeparator(c)) return false;
  }
  return true;
}

std::string Recomposed(const CommandLine& line) {
  std::string text;
  for (const std::string& word : line.words) text += word + " ";
  if (!line.input.empty()) text += "<" + line.input + " ";
  if (!line.output.empty()) text += (line.append ? ">>" : ">") + line.output;
  return text;
}

bool SameParts(const CommandLine& a, const CommandLine& b) {
  return a.words == b.words && a.input == b.input && a.output == b.output && a.append == b.append &&
         a.syntax_error == b.syntax_error;
}

size_t PlainBytes(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += IsSeparator(c) ? 0 : 1;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CommandLine line = ParseCommandLine(text);
  const bool redirects = text.find_first_of("<>") != std::string_view::npos;

  if (line.syntax_error) {
    FUZZ_CHECK(redirects);
    return 0;
  }
  for (const std::string& word : line.words) FUZZ_CHECK(IsCleanName(word));
  FUZZ_CHECK(line.input.empty() || IsCleanName(line.input));
  FUZZ_CHECK(line.output.empty() || IsCleanName(line.output));
  FUZZ_CHECK(!line.append || !line.output.empty());

  size_t taken = line.input.size() + line.output.size();
  for (const std::string& word : line.words) taken += word.size();
  // A later redirection of the same kind replaces an earlier one; nothing
  // else of the line is lost.
  if (redirects) {
    FUZZ_CHECK(taken <= PlainBytes(text));
  } else {
    FUZZ_CHECK(taken == PlainBytes(text));
  }
  FUZZ_CHECK(SameParts(ParseCommandLine(Recomposed(line)), line));
  return 0;
}
