/*
 * Answers --help or --version on standard output and tells the caller whether it did.
 */
#include "host/help_and_version.h"

#include <unistd.h>

#include <string>

#include "host/host_io.h"

bool AnsweredHelpOrVersion(int argc, const char* const* argv, std::string_view name,
                           std::string_view help) {
  // The program's name counts too, so the option must stand alone.
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  if (option == "--help") {
    WriteAll(STDOUT_FILENO, help);
    return true;
  }
  if (option == "--version") {
    WriteAll(STDOUT_FILENO, std::string(name) + " (Vaultix) " VAULTIX_VERSION "\n");
    return true;
  }
  return false;
}
