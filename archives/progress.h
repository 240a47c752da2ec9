// One line of progress for long work, shown only on a terminal and erased
// before anything else is written there.
#pragma once

#include <string>

void ShowProgress(const std::string& text);
void ClearProgress();
