// What vaultix-archive writes: one line of progress for long work, shown
// only on a terminal and erased before anything else is written there; the
// notes on standard error; the columns of its tables.
#pragma once

#include <string>
#include <string_view>

void ShowProgress(const std::string& text);
void ClearProgress();

// A reason or a warning on standard error: "vaultix-archive: " and the text.
void Note(const std::string& text);

// WriteAll, every byte however many writes it take, is the host's.
#include "host/host_io.h"

// A tool's words for a reason: its control bytes as blanks, so that they
// stay on the reason's line, and cut after 240 bytes.
std::string OnOneLine(std::string words);

// Everything in the open file from its start; what could be read.
std::string ReadAllOf(int fd);

// The text in a column of the width, followed by at least one blank; and
// the text right-aligned in it.
std::string LeftIn(const std::string& text, size_t width);
std::string RightIn(const std::string& text, size_t width);
