// One line of progress for long work, shown only on a terminal and erased
// before anything else is written there; and the notes on standard error.
#pragma once

#include <string>

void ShowProgress(const std::string& text);
void ClearProgress();

// A reason or a warning on standard error: "vaultix-archive: " and the text.
void Note(const std::string& text);
