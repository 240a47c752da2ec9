/*
 * Cuts the commands that documents show out of Markdown and roff text, so tests can run them
 * verbatim. A test reads a document with SourceFile, narrows it to one section, splits that into
 * example blocks and picks one with BlockWith. The section and block functions work line by line
 * on what Lines returns and give every line they keep a "\n". A section or block that is not found
 * is a non-fatal gtest failure, so the caller goes on with an empty string.
 */
#include "tests/documented/doc_blocks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// "### DOS" gives 3; a line of hashes alone, or "#!/bin/sh" with no space after the hash, gives 0,
// not a heading.
size_t HeadingLevel(const std::string& line) {
  const size_t hashes = line.find_first_not_of('#');
  if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') return 0;
  return hashes;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Unescape(std::string line) {
  line = ReplaceAll(line, "\\(aq", "'");
  line = ReplaceAll(line, "\\(dq", "\"");
  line = ReplaceAll(line, "\\-", "-");
  line = ReplaceAll(line, "\\&", "");
  // Last, so that the backslash it makes is not taken for the start of another escape: "\e-" must
  // end as "\-", not "-".
  return ReplaceAll(line, "\\e", "\\");
}

}  // namespace

std::string SourceFile(const std::string& relative) {
  return ReadFile(std::string(VAULTIX_SOURCE_DIR) + "/" + relative);
}

std::string MarkdownSection(const std::string& markdown, const std::string& heading) {
  const size_t level = HeadingLevel(heading);
  std::string section;
  bool inside = false;
  bool fenced = false;
  for (const std::string& line : Lines(markdown)) {
    // Inside a fence a shell comment such as "# as root" looks like a level 1 heading and would
    // end the section early.
    if (StartsWith(line, "```")) fenced = !fenced;
    if (!fenced && line == heading) {
      inside = true;
    } else if (inside && !fenced && HeadingLevel(line) != 0 && HeadingLevel(line) <= level) {
      break;
    }
    if (inside) section += line + "\n";
  }
  EXPECT_FALSE(section.empty()) << "no section " << heading;
  return section;
}

std::vector<std::string> FencedBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  bool fenced = false;
  size_t fence_indent = 0;
  for (const std::string& line : Lines(markdown)) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent != std::string::npos && line.compare(indent, 3, "```") == 0) {
      if (!fenced) blocks.emplace_back();
      fenced = !fenced;
      // With the fence at 3 spaces, a line indented by 5 keeps 2, so the block's own indentation
      // survives.
      fence_indent = indent;
    } else if (fenced) {
      // A block inside a list item is indented with it.
      size_t strip = 0;
      while (strip < fence_indent && strip < line.size() && line[strip] == ' ') ++strip;
      blocks.back() += line.substr(strip) + "\n";
    }
  }
  return blocks;
}

std::string ManSection(const std::string& page, const std::string& name) {
  std::string section;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    // Decided anew at each .SH line, so the next section's heading turns it off.
    if (StartsWith(line, ".SH ")) inside = line == ".SH " + name;
    if (inside) section += line + "\n";
  }
  EXPECT_FALSE(section.empty()) << "no section " << name;
  return section;
}

std::vector<std::string> ManExamples(const std::string& roff) {
  std::vector<std::string> blocks;
  bool inside = false;
  for (const std::string& line : Lines(roff)) {
    if (line == ".EX") {
      blocks.emplace_back();
      inside = true;
    } else if (line == ".EE") {
      inside = false;
    } else if (inside) {
      blocks.back() += Unescape(line) + "\n";
    }
  }
  return blocks;
}

std::string BlockWith(const std::vector<std::string>& blocks, const std::string& needle) {
  std::string found;
  int count = 0;
  for (const std::string& block : blocks) {
    if (block.find(needle) == std::string::npos) continue;
    found = block;
    ++count;
  }
  EXPECT_EQ(count, 1) << "blocks that show " << needle;
  return found;
}

// The search resumes after the inserted text, so "\n" to "\r\n" does not match its own result
// again. `from` must not be empty.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> ReadyForOffsite(const std::string& board, const std::string& sysop_dir) {
  std::string recipients, verify_key;
  MakeAgeKey(sysop_dir, "sysop", recipients);
  WriteFile(board + "/offsite.pub", ReadFile(recipients));
  MakeSigningKey(board, "offsite-signing", verify_key);
  // The "\n" in the pattern limits the match to a setting left empty at the line's end.
  WriteFile(board + "/offsite.env",
            ReplaceAll(SourceFile("examples/offsite.env"), "VAULTIX_OFFSITE=\n",
                       "VAULTIX_OFFSITE=offsite:board\n"));
  return {"offsite.pub", "offsite-signing", "offsite-signing.pub", "offsite.env"};
}
