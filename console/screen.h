// The console's process-wide state: the grid, the print position, the
// colours, the viewport and the output mode.
#pragma once

#include <cstdint>

#include "console/grid.h"

enum class ConsoleMode { kScreen, kStream };

struct Screen {
  Grid grid;
  int height = 25;  // H
  int width = 80;   // W
  int row = 1;      // print position; column runs 1 to width + 1
  int column = 1;
  int foreground = 7;
  int background = 0;
  uint8_t attribute = 7;
  int viewport_top = 1;
  int viewport_bottom = 24;
  ConsoleMode mode = ConsoleMode::kScreen;
  int stream_column = 1;
  // Whether a real display stands behind the model (screen mode, or stream
  // mode with a controlling terminal).
  bool has_display = false;

  Cell Blank() const { return Cell{' ', attribute}; }
};

Screen& TheScreen();
