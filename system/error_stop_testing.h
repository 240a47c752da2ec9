// For death tests of operations that stop the run: the child process is set
// up as a run with its output going to a file, so the stop reports to that
// file and waits for no key.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "console/console.h"

inline void StartAsRunWithOutputTo(const std::string& output_path) {
  const int input = open("/dev/null", O_RDONLY);
  dup2(input, STDIN_FILENO);
  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(output, STDOUT_FILENO);
  StartConsole();
}

inline void StartAsRunWithoutOutput() {
  StartAsRunWithOutputTo("/dev/null");
}

// The text with each place of a report ("hhhh:hhhh" after " at address ")
// written as "XXXX:XXXX", provided it has that shape: reports can then be
// compared whole.
inline std::string WithPlacesMasked(std::string text) {
  const std::string marker = " at address ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t place = at + marker.size();
    if (text.size() < place + 9) break;
    bool shaped = text[place + 4] == ':';
    for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) {
      const char c = text[place + i];
      shaped = shaped && (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    }
    if (shaped) text.replace(place, 9, "XXXX:XXXX");
  }
  return text;
}
