// The small host helpers every program here needs: whole writes, the text
// of an errno, and a directory stream closed with its scope.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

// Every byte, however many writes it takes (an interrupted one is taken up
// again); false with errno on failure, EIO for a write that takes nothing.
bool WriteAll(int fd, std::string_view bytes);
// The same over another write, so that a test can play a device's answers.
using WriteSome = ssize_t (*)(int fd, const void* bytes, size_t size);
bool WriteAllThrough(WriteSome write_some, int fd, std::string_view bytes);

// The text of the errno value (the current errno by default).
std::string SystemError(int errno_value = errno);

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using OpenedDir = std::unique_ptr<DIR, DirCloser>;
