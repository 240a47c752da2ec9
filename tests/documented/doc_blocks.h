// The commands the README and the man page show, taken out of the text so
// that the tests carry out exactly what a sysop reads.
#pragma once

#include <string>
#include <vector>

// The text of a file of the source tree.
std::string SourceFile(const std::string& relative);

// The lines from `heading` (a whole line, such as "## Restoring") up to the
// next heading of the same or a higher level.
std::string MarkdownSection(const std::string& markdown, const std::string& heading);
// The bodies of the ``` fenced blocks in a piece of Markdown.
std::vector<std::string> FencedBlocks(const std::string& markdown);

// The lines from ".SH NAME" up to the next .SH.
std::string ManSection(const std::string& page, const std::string& name);
// The bodies of the .EX/.EE examples, with roff's escapes turned back into
// the characters a reader types.
std::vector<std::string> ManExamples(const std::string& roff);

// The one block that contains `needle`; fails the test when none or several do.
std::string BlockWith(const std::vector<std::string>& blocks, const std::string& needle);

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The off-site files on the example board, as the README has the sysop make
// them: offsite.pub (of an age key made in sysop_dir, off the machine), the
// signing key pair offsite-signing(.pub), and the shipped offsite.env
// naming the remote offsite:board. Returns their names.
std::vector<std::string> ReadyForOffsite(const std::string& board, const std::string& sysop_dir);
