/*
 * Runs a real archiver for a command line, with the differences between tools supplied by an
 * ArchiverAdapter. ParseCommand sorts the arguments; a command that only reads then runs on the
 * archive itself. For an update, RunAdapter has the tool change a copy in a private directory, has
 * the result tested, and after an add lets CheckMembers compare it with the old archive and the
 * sums taken beforehand. Only then is the copy committed.
 */
#include "platform/common/archiver_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dos_path.h"
#include "host/host_files.h"
#include "platform/common/archive_work.h"
#include "platform/common/files.h"
#include "toolkit/tool.h"

namespace {

// An entry's length fields hold 32 bits; arj stores a larger file wrongly
// and says nothing.
constexpr uint64_t kLargestFile = (uint64_t{1} << 32) - 1;

// A missing file counts as 0; the result serves only to set time limits.
uint64_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

ToolError ParseCommand(const ArchiverAdapter& adapter, const std::vector<std::string>& arguments,
                       AdapterCommand& parsed) {
  const std::string name = adapter.tool.name;
  if (arguments.size() < 2) return UsageFailure(adapter.tool);
  parsed.command = DosLowerCase(arguments.front());
  const std::string& command = parsed.command;
  parsed.adds = command == "a" || command == "u" || command == "f";
  parsed.deletes = adapter.takes_d && command == "d";
  if (!parsed.adds && !parsed.deletes && command != "l" && command != "v" && command != "t") {
    return ToolFailure(name + " " + arguments.front() + " is not supported here; use " +
                       adapter.commands);
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A leading dash makes a switch anywhere after the command, before or after the archive.
    if (!argument.empty() && argument.front() == '-') {
      if (!adapter.takes_switches) return ToolFailure("switches are not supported: " + argument);
      parsed.switches.push_back(argument);
      continue;
    }
    // What a delete names are members inside the archive, so they are kept as given and do not
    // become host paths.
    if (!parsed.archive.empty() && parsed.deletes) {
      parsed.files.push_back(argument);
      continue;
    }
    std::string host, path;
    if (ToolError error = HostPathOfArgument(argument, host)) return error;
    // The first argument that is not a switch is the archive; the later ones are files.
    if (parsed.archive.empty()) {
      if (ToolError error = ArchivePathOf(host, adapter.extension, path)) return error;
      if (ToolError error = AbsolutePath(path, parsed.archive)) return error;
    } else {
      if (ToolError error = AbsolutePath(host, path)) return error;
      parsed.files.push_back(path);
    }
  }
  if (parsed.archive.empty()) return ToolFailure("no archive named");
  const bool updates = parsed.adds || parsed.deletes;
  // An adapter with reads_members skips both checks: it may name files when listing and may add
  // with an empty file list.
  if (!updates && !adapter.reads_members && !parsed.files.empty()) {
    return ToolFailure(name + " " + command + " takes the archive alone");
  }
  if (parsed.adds && !adapter.reads_members && parsed.files.empty()) {
    return ToolFailure("no file to add to " + parsed.archive);
  }
  return {};
}

UpdateKind KindOf(const AdapterCommand& command) {
  if (command.command == "u") return UpdateKind::kUpdate;
  if (command.command == "f") return UpdateKind::kFreshen;
  return UpdateKind::kAdd;
}

ToolError ReadMembers(const ArchiverAdapter& adapter, int fd, const std::string& shown,
                      const std::string& archive, std::vector<StoredMember>& members) {
  const std::string why = adapter.read_members(fd, members);
  if (why.empty()) return {};
  return ToolFailure(shown + " cannot be read as " + adapter.holder + ": " + why + "; " + archive +
                     " not updated");
}

// A tool's exit status and its own test say nothing of a file it read
// short (a read error taken for its end) or a member it dropped on a full
// disk: our own reading of what it wrote says.
ToolError CheckMembers(const ArchiverAdapter& adapter, const AdapterCommand& command,
                       const ArchiveWork& work, const std::vector<StoredMember>& given) {
  // Read once the tool took it: a damaged one gets the tool's own verdict.
  std::vector<StoredMember> old;
  // For a new archive old stays empty, and the comparison rests on given and now.
  if (work.existed) {
    if (ToolError error =
            ReadMembers(adapter, work.old_archive, command.archive, command.archive, old)) {
      return error;
    }
  }
  const int copy = OpenInDirectory(work.work, work.copy_name, O_RDONLY);
  if (copy < 0) return ToolFailure("cannot read " + work.copy + ": " + SystemError());
  const std::string real = BaseNameOf(adapter.real);
  std::vector<StoredMember> now;
  const ToolError unread =
      ReadMembers(adapter, copy, real + "'s new archive", command.archive, now);
  close(copy);
  if (unread) return unread;
  const std::string lost = WhatTheUpdateLost(old, given, now, KindOf(command));
  if (!lost.empty()) {
    return ToolFailure(real + "'s new archive is not what was asked: " + lost + "; " +
                       command.archive + " not updated");
  }
  return {};
}

}  // namespace

ToolError RunAdapter(const ArchiverAdapter& adapter, const std::vector<std::string>& arguments,
                     int& status) {
  AdapterCommand command;
  if (ToolError error = ParseCommand(adapter, arguments, command)) return error;
  ToolRun run;
  run.program = FindRealTool(adapter.real, adapter.real_fallback);
  // Called before the archive's name is pushed, so words it adds to the arguments come ahead of
  // that name.
  adapter.words(command, run);
  run.stall_limit_seconds = StallLimit();
  if (!command.adds && !command.deletes) {
    run.time_limit_seconds = TimeLimitFor(SizeOf(command.archive));
    run.args.push_back(command.archive);
    run.args.insert(run.args.end(), command.files.begin(), command.files.end());
    return RunRealTool(run, status);
  }

  ArchiveWork work;
  if (ToolError error = BeginArchiveWork(command.archive, WorkCopy::kOfOldArchive, work)) {
    return error;
  }
  // The tool starts in the private directory, so the archive and the members are passed as names
  // relative to it.
  run.directory = work.work;
  run.args.push_back(work.copy_name);
  uint64_t bytes = SizeOf(work.copy);
  std::vector<StoredMember> given;
  if (command.deletes) run.args.insert(run.args.end(), command.files.begin(), command.files.end());
  // A delete skips this loop: its files are names in the archive and were passed on just above.
  for (size_t i = 0; command.adds && i < command.files.size(); ++i) {
    const std::string& path = command.files[i];
    // The real tool reads each file by name: it gets one that nobody else
    // can change, in a directory of its own.
    struct stat info;
    int member = -1;
    if (ToolError error = OpenMember(work, path, info, member)) return error;
    // A file of 4294967295 bytes still passes; one byte more is refused.
    if (static_cast<uint64_t>(info.st_size) > kLargestFile) {
      return ToolFailure(path + " is 4 GiB or more, more than " + adapter.holder + " can hold");
    }
    std::string placed;
    if (ToolError error = adapter.placed_as(path, placed)) return error;
    struct stat existing;
    // Names can collide though the paths differ, as "A/USERS" and "B/USERS" would if placed_as
    // kept just the last part. This comes before PlaceMember, which needs the name to be free for
    // its link or copy.
    if (fstatat(work.work, placed.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      return ToolFailure("two files would be stored as " + BaseNameOf(placed) + " in one command");
    }
    // The sum is taken from the opened descriptor before the tool runs, so CheckMembers later has
    // figures that do not come from the tool.
    StoredMember& sum = given.emplace_back(StoredMember{BaseNameOf(placed)});
    if (const std::string why = SumOfFile(member, adapter.checksum, sum); !why.empty()) {
      return ToolFailure("cannot read " + path + ": " + why + "; " + command.archive +
                         " not updated");
    }
    if (ToolError error = PlaceMember(work, member, placed)) return error;
    // The link or copy stays in the private directory for the tool to open by name.
    close(member);
    run.args.push_back(placed);
    bytes += static_cast<uint64_t>(info.st_size);
  }
  run.time_limit_seconds = TimeLimitFor(bytes);
  if (ToolError error = RunRealTool(run, status)) return error;
  struct stat info;
  const bool wrote = fstatat(work.work, work.copy_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  // An add that leaves no archive added nothing, whatever the tool says.
  if (status == 0 && !wrote && command.adds) {
    return ToolFailure(std::string(adapter.real) + " added nothing to " + command.archive);
  }
  // A failing exit status of the tool is no ToolError: it goes back to the caller through status,
  // and the old archive stays as it was.
  if (status != 0 || !wrote) {
    EndArchiveWork(work);
    return {};
  }
  // The test runs on the copy, before anything replaces the old archive.
  const ToolRun test = adapter.test(run, work.copy_name);
  int test_status = 0;
  if (ToolError error = RunRealTool(test, test_status)) return error;
  if (test_status != 0) {
    return ToolFailure(BaseNameOf(test.program) + "'s test of the new archive failed; " +
                       command.archive + " not updated");
  }
  // Deletes leave given empty, so there are no sums to compare for them.
  if (command.adds) {
    if (ToolError error = CheckMembers(adapter, command, work, given)) return error;
  }
  // The old archive is replaced nowhere but here, after the checks above have passed.
  return CommitArchiveWork(work);
}
