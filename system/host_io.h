// The small host helpers every program here needs: whole writes, the text
// of an errno, and a directory stream closed with its scope.
#pragma once

#include <dirent.h>
#include <errno.h>

#include <memory>
#include <string>
#include <string_view>

// Every byte, however many writes it takes (an interrupted one is taken up
// again); false with errno on failure.
bool WriteAll(int fd, std::string_view bytes);

// The text of the errno value (the current errno by default).
std::string SystemError(int errno_value = errno);

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using OpenedDir = std::unique_ptr<DIR, DirCloser>;
