// The text console's operations, as the backup run uses them.  Invalid
// arguments stop the run with error 5 before anything changes.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

// The stop for an operation called with arguments out of range.  The
// program that uses the console registers it (the backup run's is its
// run-time error 5), so the console needs nothing of the layers above it.
// It must not return.  Until one is registered, such a call reports the
// place on standard error and aborts.
using IllegalCallStop = void (*)(std::source_location where);
void SetIllegalCallStop(IllegalCallStop stop);

// Sets up the console from the process's standard output and terminal.
// Called once, before any other operation.
void StartConsole();
// A console of rows by columns with no terminal behind it: only the model
// changes, and in stream mode printed characters go to stream_fd.  The
// keyboard is taken as not the console.  For tests.
void StartConsoleWithoutTerminal(int rows, int columns, bool stream_mode, int stream_fd = 1);

void ClearScreen();
void MoveCursor(int row, int column);
void SetColours(int foreground, int background);
void PrintText(std::string_view text);
void PrintLine(std::string_view text);
void SetViewport(int top, int bottom);
std::string CharText(int code);

// Around each command: the command draws on the display from the print
// position, and the console carries on from where it left the cursor.
void HandOverScreen();
void TakeBackScreen();

// Between the two the operations change only the model and what stream mode
// prints waits: the run draws a piece of its screen, which then reaches the
// terminal, and standard output, in one write.  A command handed the
// screen, a key awaited and the exit send what waits at once.
void HoldOutput();
void ReleaseOutput();

// The system's own console output, used by the error report: characters go
// where the cursor stands; a line end moves the print position without
// scrolling.  In stream mode the bytes go to standard output.
void WriteThroughSystem(std::string_view bytes);

// True when standard input and standard output are both the terminal.
bool KeyboardAndScreenAreConsole();
// Discards typed-ahead keys, then reads one key without echo.
void WaitForKey();

// The exit step: viewport back to rows 1 to H - 1, cursor shown at the
// print position, terminal modes put back.  The screen is not cleared.
void ExitConsole();

// While a command runs: its output, as the bytes it wrote to its terminal.
// The console interprets them as a terminal would, starting from its own
// cells and print position, and shows the result.
void ShowCommandOutput(std::string_view bytes);
// The last lines the command handed the screen last wrote to its terminal,
// its control sequences left out; empty in stream mode.
std::string LastCommandOutput();
// Brings the display up to date while a command has the screen and writes
// nothing: after a resize of the terminal it is drawn again whole.
void RefreshDisplay();
// The size of the terminal a command gets: rows, columns of the screen.
int ScreenRows();
int ScreenColumns();
// The first row below everything the screen shows and below the print
// position; ScreenRows() + 1 when that is past the bottom.
int RowBelowTheScreen();
// True when printed text goes to standard output as a plain stream; a
// command then writes to the same streams itself.
bool ConsoleIsStreamMode();
