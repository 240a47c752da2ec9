// What vaultix-archive writes: one line of progress for long work, shown
// only on a terminal and erased before anything else is written there; the
// notes on standard error; the columns of its tables; and the files in
// memory that hold what the tools it runs read and write.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "archives/common/archive_error.h"

void ShowProgress(const std::string& text);
void ClearProgress();

// A reason or a warning on standard error: "vaultix-archive: " and the text.
void Note(const std::string& text);

// WriteAll, every byte however many writes it take, is the host's.
#include "host/host_io.h"

// A tool's words for a reason: its control bytes as blanks, so that they
// stay on the reason's line, and cut after 240 bytes.
std::string OnOneLine(std::string words);

// A file in memory for what a tool gets or gives, holding the contents
// and read from its start; -1 with the failure, the first one kept, when
// it cannot be made.
int KeptFile(const std::string& what, std::string_view contents, ArchiveError& error);
void CloseAll(std::initializer_list<int> fds);

// Everything in the open file from its start; what could be read.
std::string ReadAllOf(int fd);

// The text in a column of the width, followed by at least one blank; and
// the text right-aligned in it.
std::string LeftIn(const std::string& text, size_t width);
std::string RightIn(const std::string& text, size_t width);
