#include "platform/arj/arj_adapter.h"

#include <sys/stat.h>

#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "platform/common/real_tool.h"
#include "platform/common/tool.h"

namespace {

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

  uint64_t bytes = SizeOf(archive);
  for (const std::string& file : files) bytes += SizeOf(file);
  ToolRun run;
  run.program = FindRealTool("arj", "/usr/bin/arj");
  run.environment = {"ARJ_SW"};
  run.time_limit_seconds = TimeLimitFor(bytes);
  // Bare names, no progress indicator (it writes backspaces), no questions.
  run.args = {command};
  if (adds) run.args.push_back("-e");
  run.args.insert(run.args.end(), {"-i", "-y"});
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  if (!updates) {
    run.args.push_back(archive);
    run.args.insert(run.args.end(), files.begin(), files.end());
    return RunTool(run);
  }

  ArchiveWork work = BeginArchiveWork(archive, false);
  run.directory = work.directory;
  run.args.push_back(BaseNameOf(work.copy));
  run.args.insert(run.args.end(), files.begin(), files.end());
  int status = RunTool(run);
  struct stat info;
  if (status != 0 || stat(work.copy.c_str(), &info) != 0) {
    EndArchiveWork(work);
    return status;
  }
  CommitArchiveWork(work);
  return 0;
}
