/*
 * Owns the single Screen the console's code shares and resets it to a fresh state.
 */
#include "console/screen.h"

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

void ResetScreen(int rows, int columns, ConsoleMode mode) {
  Screen& screen = TheScreen();
  screen = Screen{};
  screen.height = rows;
  screen.width = columns;
  // One row gives a viewport of 1 to 1, not 1 to 0.
  screen.viewport_bottom = rows > 1 ? rows - 1 : 1;
  screen.mode = mode;
  screen.grid.Resize(rows, columns, screen.Blank());
  screen.changed_wholesale = true;
}
