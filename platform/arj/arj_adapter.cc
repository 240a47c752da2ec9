#include "platform/arj/arj_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/real_tool.h"
#include "platform/common/tool.h"

namespace {

// An entry's length fields hold 32 bits; arj stores a larger file wrongly
// and says nothing.
constexpr uint64_t kLargestFile = (uint64_t{1} << 32) - 1;

uint64_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

int RunArj(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) Fail("usage: arj COMMAND [-SWITCH...] ARCHIVE [FILE...]");
  std::string command = arguments.front();
  for (char& c : command) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  bool adds = command == "a" || command == "u" || command == "f";
  bool updates = adds || command == "d";
  if (!updates && command != "l" && command != "v" && command != "t") {
    Fail("arj " + arguments.front() + " is not supported here; use a, u, f, d, l, v or t");
  }

  std::vector<std::string> switches, files;
  std::string archive;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.empty() && argument.front() == '-') {
      switches.push_back(argument);
    } else if (archive.empty()) {
      archive = AbsolutePath(ArchivePathOf(HostPathOfArgument(argument), ".ARJ"));
    } else {
      files.push_back(command == "d" ? argument : AbsolutePath(HostPathOfArgument(argument)));
    }
  }
  if (archive.empty()) Fail("no archive named");

  ToolRun run;
  run.program = FindRealTool("arj", "/usr/bin/arj");
  run.environment = {"ARJ_SW"};
  // Bare names, no progress indicator (it writes backspaces), no questions.
  run.args = {command};
  if (adds) run.args.push_back("-e");
  run.args.insert(run.args.end(), {"-i", "-y"});
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  if (!updates) {
    run.time_limit_seconds = TimeLimitFor(SizeOf(archive));
    run.args.push_back(archive);
    run.args.insert(run.args.end(), files.begin(), files.end());
    return RunTool(run);
  }

  ArchiveWork work = BeginArchiveWork(archive, WorkCopy::kOfOldArchive);
  run.directory = work.work;
  run.args.push_back(work.copy_name);
  uint64_t bytes = SizeOf(work.copy);
  if (command == "d") {
    run.args.insert(run.args.end(), files.begin(), files.end());
  }
  for (size_t i = 0; command != "d" && i < files.size(); ++i) {
    // arj reads each file by name: it gets one that nobody else can change.
    struct stat info;
    const int member = OpenMember(work, files[i], info);
    if (static_cast<uint64_t>(info.st_size) > kLargestFile) {
      Fail(files[i] + " is 4 GiB or more, more than an ARJ archive can hold");
    }
    const std::string placed = "members/" + BaseNameOf(files[i]);
    struct stat existing;
    if (fstatat(work.work, placed.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      Fail("two files named " + BaseNameOf(files[i]) + " in one command");
    }
    PlaceMember(work, member, placed);
    close(member);
    run.args.push_back(placed);
    bytes += static_cast<uint64_t>(info.st_size);
  }
  run.time_limit_seconds = TimeLimitFor(bytes);
  int status = RunTool(run);
  struct stat info;
  const bool wrote = fstatat(work.work, work.copy_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  // An add that leaves no archive added nothing, whatever arj says.
  if (status == 0 && !wrote && adds) Fail("arj added nothing to " + archive);
  if (status != 0 || !wrote) {
    EndArchiveWork(work);
    return status;
  }
  ToolRun test = run;
  test.args = {"t", "-i", "-y", work.copy_name};
  if (RunTool(test) != 0) Fail("arj's test of the new archive failed; " + archive + " not updated");
  CommitArchiveWork(work);
  return 0;
}
