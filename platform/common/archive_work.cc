#include "platform/common/archive_work.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/files.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"

std::string ArchivePathOf(const std::string& given, const std::string& extension) {
  std::string directory = DirectoryOf(given);
  std::string name = BaseNameOf(given);
  if (name.empty()) Fail("no archive name in " + given);
  if (name.find('.') == std::string::npos) name += extension;
  std::string existing = FindIgnoringCase(directory, name);
  if (!existing.empty()) name = existing;
  return given.find('/') == std::string::npos ? name : JoinPath(directory, name);
}

ArchiveWork BeginArchiveWork(const std::string& archive, bool link_is_enough) {
  ArchiveWork work;
  work.archive = archive;
  struct stat info;
  work.existed = stat(archive.c_str(), &info) == 0;
  if (work.existed && !S_ISREG(info.st_mode)) Fail(archive + " is not a file");
  work.mode = work.existed ? (info.st_mode & 07777) : NewFileMode();

  RemoveStaleTemporaries(DirectoryOf(archive), ".vaultix-work-");
  std::string pattern = JoinPath(DirectoryOf(archive), ".vaultix-work-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    Fail("cannot make a work directory beside " + archive + ": " + SystemError());
  }
  work.directory = pattern;
  RemoveOnFailure(work.directory);
  work.copy = JoinPath(work.directory, BaseNameOf(archive));
  if (!work.existed) return work;
  if (link_is_enough && link(archive.c_str(), work.copy.c_str()) == 0) return work;

  int from = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) Fail("cannot read " + archive + ": " + SystemError());
  int to = open(work.copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (to < 0) Fail("cannot write " + work.copy + ": " + SystemError());
  CopyBytes(from, to, archive, work.copy);
  close(from);
  if (close(to) != 0) Fail("cannot write " + work.copy + ": " + SystemError());
  return work;
}

void CommitArchiveWork(const ArchiveWork& work) {
  int fd = open(work.copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("the new archive is missing: " + SystemError());
  if (fchmod(fd, work.mode) != 0)
    Fail("cannot set the mode of " + work.copy + ": " + SystemError());
  SyncFile(fd, work.copy);
  close(fd);
  if (rename(work.copy.c_str(), work.archive.c_str()) != 0) {
    Fail("cannot replace " + work.archive + ": " + SystemError());
  }
  SyncDirectory(DirectoryOf(work.archive));
  EndArchiveWork(work);
}

void EndArchiveWork(const ArchiveWork& work) {
  RemoveTemporaries();
  KeepFromNowOn(work.directory);
}
