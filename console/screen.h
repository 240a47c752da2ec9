// The console's process-wide state: the grid, the print position, the
// colours, the viewport and the output mode.
#pragma once

#include <cstdint>
#include <string>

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
  // Where printed characters go in stream mode, and those printed since the
  // last flush, which sends them in one write.
  int stream_fd = 1;
  std::string stream_pending;
  // The hardware cursor is shown only while a command has the screen.
  bool cursor_shown = false;
  bool handed_over = false;
  // Bells rung in screen mode and not yet sent to the display.
  int pending_bells = 0;
  // Cells were changed wholesale since the last flush, by a clear or by a
  // command's output: only then can one erase cost less than the cells.
  bool changed_wholesale = false;

  Cell Blank() const { return Cell{' ', attribute}; }
};

Screen& TheScreen();

// A fresh model of rows by columns: blank cells in attribute 7, print
// position at row 1, column 1, colours 7 on 0, viewport rows 1 to rows - 1.
// Nothing is shown until has_display is set.
void ResetScreen(int rows, int columns, ConsoleMode mode);
