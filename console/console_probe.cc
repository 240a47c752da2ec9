// Drives the console from its arguments, one operation each, so that tests
// can watch what reaches a real terminal:
//   clear  move:R,C  colours:F,B  text:T  line:T  viewport:A,B  system:T
//   handover  output:T  takeback  wait  sleep:MS  stop
// Texts take \e \r \n \a \\ and \xHH.  After the last one the console's exit
// step runs; a stop with error N exits with status 100 + N.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/test_support.h"

namespace {

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char code = text[++i];
    switch (code) {
      case 'e':
        out += '\x1b';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'a':
        out += '\a';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default:
        out += code;
    }
  }
  return out;
}

std::pair<int, int> TwoNumbers(std::string_view text) {
  const size_t comma = text.find(',');
  return {std::atoi(std::string(text.substr(0, comma)).c_str()),
          std::atoi(std::string(text.substr(comma + 1)).c_str())};
}

void Perform(std::string_view step) {
  const size_t colon = step.find(':');
  const std::string_view name = step.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? "" : step.substr(colon + 1);
  if (name == "clear") {
    ClearScreen();
  } else if (name == "move") {
    auto [row, column] = TwoNumbers(value);
    MoveCursor(row, column);
  } else if (name == "colours") {
    auto [foreground, background] = TwoNumbers(value);
    SetColours(foreground, background);
  } else if (name == "text") {
    PrintText(Unescape(value));
  } else if (name == "line") {
    PrintLine(Unescape(value));
  } else if (name == "viewport") {
    auto [top, bottom] = TwoNumbers(value);
    SetViewport(top, bottom);
  } else if (name == "system") {
    WriteThroughSystem(Unescape(value));
  } else if (name == "handover") {
    HandOverScreen();
  } else if (name == "output") {
    ShowCommandOutput(Unescape(value));
  } else if (name == "takeback") {
    TakeBackScreen();
  } else if (name == "wait") {
    WaitForKey();
  } else if (name == "sleep") {
    usleep(static_cast<useconds_t>(std::atoi(std::string(value).c_str())) * 1000);
  } else if (name == "stop") {
    MoveCursor(0, 0);
  } else {
    std::fprintf(stderr, "unknown step %s\n", std::string(step).c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetIllegalCallStop(ThrowConsoleStop);
  StartConsole();
  try {
    for (int i = 1; i < argc; ++i) Perform(argv[i]);
  } catch (const ConsoleStop& stop) {
    ExitConsole();
    return 100 + stop.error;
  }
  ExitConsole();
  return 0;
}
