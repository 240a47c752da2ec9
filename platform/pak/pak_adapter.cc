#include "platform/pak/pak_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/real_tool.h"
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

  std::vector<std::string> paths;
  for (size_t i = 2; i < arguments.size(); ++i) {
    paths.push_back(AbsolutePath(HostPathOfArgument(arguments[i])));
  }

  ArchiveWork work = BeginArchiveWork(archive, WorkCopy::kOfOldArchive);
  uint64_t bytes = work.existed ? static_cast<uint64_t>(StatOrFail(work.copy).st_size) : 0;
  std::set<std::string> names;
  for (const std::string& path : paths) {
    // arc reads each file by its stored name: it gets one that nobody else
    // can change, in a directory of its own, apart from arc's temporary file.
    struct stat info;
    const int member = OpenMember(work, path, info);
    if (static_cast<uint64_t>(info.st_size) > kLargestFile) {
      Fail(path + " is 4 GiB or more, more than a PAK archive can hold");
    }
    std::string name = StoredNameOf(path);
    if (name.empty()) Fail(path + " has no DOS name to be stored under");
    if (!names.insert(name).second) Fail("two files would be stored as " + name);
    PlaceMember(work, member, "names/" + name);
    close(member);
    run.args.push_back("names/" + name);
    bytes += static_cast<uint64_t>(info.st_size);
  }
  run.args.insert(run.args.begin() + 1, work.copy_name);
  run.directory = work.work;
  // arc writes its temporary file in the work directory and renames it over
  // the copy; a relative name keeps it short whatever the path.
  run.environment = {"TMPDIR=."};
  run.time_limit_seconds = TimeLimitFor(bytes);
  int status = RunTool(run);
  struct stat info;
  if (status == 0 && fstatat(work.work, work.copy_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail("arc added nothing to " + archive);
  }
  if (status != 0) {
    EndArchiveWork(work);
    return status;
  }
  // arc's own test misreads the last byte of some squeezed entries that it
  // wrote correctly; nomarch reads them all.
  ToolRun test = run;
  test.program = FindRealTool("nomarch", "/usr/bin/nomarch");
  test.environment.clear();
  test.args = {"-t", work.copy_name};
  if (RunTool(test) != 0) {
    Fail("the test of the new archive failed; " + archive + " not updated");
  }
  CommitArchiveWork(work);
  return 0;
}
