/*
 * Cuts a tool's captured output into lines and keeps a verdict for those that a per-tool lambda
 * recognises. The lambda returns false to drop banners and totals. Only the tool's exact word
 * makes a member intact; other words stay in said.
 */
#include "archives/disk/tool_output.h"

#include <string_view>

namespace {

// With CR among the blanks, "OK\r" from a CR LF line still trims to "OK".
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

template <typename ReadLine>
std::vector<ToolVerdict> EachLine(const std::string& output, ReadLine read_line) {
  std::vector<ToolVerdict> verdicts;
  std::string_view rest = output;
  while (!rest.empty()) {
    // Without a final line end find gives npos and min takes the rest; the min below keeps
    // remove_prefix within bounds.
    const size_t end = std::min(rest.find('\n'), rest.size());
    ToolVerdict verdict;
    if (read_line(rest.substr(0, end), verdict)) verdicts.push_back(verdict);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return verdicts;
}

}  // namespace

std::vector<ToolVerdict> ArjVerdicts(const std::string& output) {
  return EachLine(output, [](std::string_view line, ToolVerdict& verdict) {
    constexpr std::string_view kStart = "Extracting ";
    if (!line.starts_with(kStart)) return false;
    line = Trimmed(line.substr(kStart.size()));
    // The first blank ends the name: "USERS   CRC error!" gives USERS and "CRC error!", while a
    // name alone gives no verdict.
    const size_t blank = line.find_first_of(kBlanks);
    if (line.empty() || blank == std::string_view::npos) return false;
    verdict.name = line.substr(0, blank);
    verdict.said = Trimmed(line.substr(blank));
    verdict.intact = verdict.said == "OK";
    return true;
  });
}

std::vector<ToolVerdict> NomarchVerdicts(const std::string& output) {
  return EachLine(output, [](std::string_view line, ToolVerdict& verdict) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    verdict.name = Trimmed(line.substr(0, tab));
    verdict.said = Trimmed(line.substr(tab + 1));
    verdict.intact = verdict.said == "ok";
    return !verdict.name.empty();
  });
}
