// The interpreter's built-in del: one path, with DOS wildcards allowed in its
// last part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when a DOS name (eight plus three, in capitals) fits the pattern as
// DOS compares them: name and extension each as a field of fixed width, "?"
// fitting any character or none, "*" filling the rest of its field with "?".
bool MatchesDosWildcard(std::string_view pattern, std::string_view dos_name);

// Deletes the files that the arguments name; prints "File not found" when
// none does.  Returns the command's exit status.
int RunDel(const std::vector<std::string>& arguments);
