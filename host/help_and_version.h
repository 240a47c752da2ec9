// --help and --version: one rule for every program here.
#pragma once

#include <string_view>

// Answers --help or --version only as the whole command line ("--help
// DISPLAY" is still vaultix's command word): writes the help, or
// "NAME (Vaultix) VERSION", to standard output and returns true, and the
// program then exits 0.  Returns false for any other command line.
bool AnsweredHelpOrVersion(int argc, const char* const* argv, std::string_view name,
                           std::string_view help);
