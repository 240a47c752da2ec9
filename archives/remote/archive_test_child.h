// The archive's own test, as verify runs it, in a child of ours on a
// descriptor of its own, so that it reads the archive while age does
// rather than before: a copy is named and signed only once it passed.
#pragma once

#include <sys/types.h>

#include <string>

#include "archives/common/archive_error.h"
#include "archives/common/board.h"
#include "archives/disk/open_backup.h"
#include "host/unique_fd.h"

struct ArchiveTest {
  pid_t pid = -1;
  UniqueFd result;  // the test's first problem, written by the child
  ArchiveTest() = default;
  ArchiveTest(const ArchiveTest&) = delete;
  ArchiveTest& operator=(const ArchiveTest&) = delete;
  // A test never awaited, for the send failed first, is stopped and reaped:
  // nothing of the run goes on reading the archive once it has ended.
  ~ArchiveTest();
};

ArchiveError StartArchiveTest(const Board& board, const OpenedArchive& archive, ArchiveTest& test);
// The test's first problem; empty when the archive is whole and complete.
std::string AwaitArchiveTest(ArchiveTest& test);
