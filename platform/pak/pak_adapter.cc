#include "platform/pak/pak_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/real_tool.h"
#include "platform/common/temporaries.h"
#include "platform/common/tool.h"
#include "system/dos_path.h"

namespace {

// An entry's length field holds 32 bits.
constexpr uint64_t kLargestFile = (uint64_t{1} << 32) - 1;

}  // namespace

std::string StoredNameOf(const std::string& path) {
  return DosNameOf(BaseNameOf(path));
}

int RunPak(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) Fail("usage: pak COMMAND ARCHIVE [FILE...]");
  std::string command = arguments.front();
  for (char& c : command) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  bool adds = command == "a" || command == "u" || command == "f";
  if (!adds && command != "l" && command != "v" && command != "t") {
    Fail("pak " + arguments.front() + " is not supported here; use a, u, f, l, v or t");
  }
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument.front() == '-')
      Fail("switches are not supported: " + argument);
  }
  std::string archive = AbsolutePath(ArchivePathOf(HostPathOfArgument(arguments[1]), ".PAK"));

  ToolRun run;
  run.program = FindRealTool("arc", "/usr/bin/arc");
  run.args = {command};
  if (!adds) {
    if (arguments.size() > 2) Fail("pak " + command + " takes the archive alone");
    run.args.push_back(archive);
    run.time_limit_seconds = TimeLimitFor(static_cast<uint64_t>(StatOrFail(archive).st_size));
    return RunTool(run);
  }
  if (arguments.size() < 3) Fail("no file to add to " + archive);

  struct File {
    std::string path, stored_name;
  };
  std::vector<File> files;
  std::set<std::string> names;
  uint64_t bytes = 0;
  for (size_t i = 2; i < arguments.size(); ++i) {
    std::string path = AbsolutePath(HostPathOfArgument(arguments[i]));
    struct stat info = StatOrFail(path);
    if (!S_ISREG(info.st_mode)) Fail(path + " is not a file");
    if (static_cast<uint64_t>(info.st_size) > kLargestFile) {
      Fail(path + " is 4 GiB or more, more than a PAK archive can hold");
    }
    std::string name = StoredNameOf(path);
    if (name.empty()) Fail(path + " has no DOS name to be stored under");
    if (!names.insert(name).second) Fail("two files would be stored as " + name);
    files.push_back({path, name});
    bytes += static_cast<uint64_t>(info.st_size);
  }

  ArchiveWork work = BeginArchiveWork(archive, false);
  // The stored names are links in a directory of their own, apart from the
  // copy and from arc's temporary file.
  std::string links = JoinPath(work.directory, "names");
  if (mkdir(links.c_str(), 0700) != 0) Fail("cannot make " + links + ": " + SystemError());
  RemoveOnFailure(links);
  for (const File& file : files) {
    std::string link = JoinPath(links, file.stored_name);
    if (symlink(file.path.c_str(), link.c_str()) != 0) {
      Fail("cannot link " + file.path + ": " + SystemError());
    }
    run.args.push_back("names/" + file.stored_name);
  }
  run.args.insert(run.args.begin() + 1, BaseNameOf(work.copy));
  run.directory = work.directory;
  // arc writes its temporary file there and renames it over the copy.
  run.environment = {"TMPDIR=" + work.directory};
  if (work.existed) bytes += static_cast<uint64_t>(StatOrFail(archive).st_size);
  run.time_limit_seconds = TimeLimitFor(bytes);
  int status = RunTool(run);
  struct stat info;
  if (status == 0 && stat(work.copy.c_str(), &info) != 0) Fail("arc added nothing to " + archive);
  if (status != 0) {
    EndArchiveWork(work);
    return status;
  }
  CommitArchiveWork(work);
  return 0;
}
