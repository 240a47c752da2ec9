/*
 * Forks a child that tests an archive while the parent goes on, and hands the verdict back through
 * an open file. StartArchiveTest opens that file before the fork, so both processes hold it; the
 * child writes at most one problem there and exits. AwaitArchiveTest reaps the child before
 * reading, since until then an empty file could mean unfinished rather than whole.
 */
#include "archives/remote/archive_test_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "archives/common/output.h"
#include "host/capture_file.h"
#include "host/child_process.h"
#include "host/host_files.h"

ArchiveTest::~ArchiveTest() {
  // A pid of -1 given to kill would signal every process we may signal, so a test not started or
  // already awaited stops here.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  WaitForChild(pid);
}

ArchiveError StartArchiveTest(const Board& board, const OpenedArchive& archive, ArchiveTest& test) {
  test.result.reset(OpenCaptureFile("the archive's test"));
  // A second open, since descriptors shared through fork have one file offset and two readers
  // would move each other's.
  const UniqueFd fd(OpenInDirectory(board.backup_fd, archive.name, O_RDONLY));
  struct stat info {};
  if (!test.result || !fd || fstat(fd.get(), &info) != 0 || !SameFile(info, archive.info)) {
    return Failure("cannot read " + archive.shown + " again to test it: " + SystemError());
  }
  BlockFromNowOn(fd.get());
  const pid_t child = fork();
  if (child < 0) return Failure("cannot test " + archive.shown + ": " + SystemError());
  if (child == 0) {
    OpenedArchive own = archive;
    own.fd = fd.get();
    std::vector<std::string> problems;
    // The child's own failure: the parent finds its test could not be run.
    if (ArchiveError error = ProblemsOf(board, own, problems)) {
      Note(TextOf(error));
      _exit(error.status);
    }
    WriteAll(test.result.get(), problems.empty() ? std::string() : problems.front());
    _exit(0);
  }
  test.pid = child;
  return {};
}

std::string AwaitArchiveTest(ArchiveTest& test) {
  // A lost child's status shows no exit either.
  const int status = WaitForChild(test.pid);
  test.pid = -1;
  std::string problem = ReadAllOf(test.result.get());
  test.result.reset();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = "its test could not be run";
  return problem;
}
