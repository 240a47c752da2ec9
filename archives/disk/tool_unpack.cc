// ARJ and PAK through Debian's arj and nomarch, run as the archivers' own
// adapters run them: no shell, no standard input, a time limit.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/tool_output.h"
#include "archives/disk/unpack.h"
#include "formats/arj_members.h"
#include "formats/pak_members.h"
#include "host/capture_file.h"
#include "host/dos_path.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/path_rules.h"
#include "host/shown_text.h"
#include "host/unique_fd.h"
#include "toolkit/real_tool.h"

namespace {

// The tool opens the archive by name: a name in our private directory
// for the very file we opened and checked.
ArchiveError PlaceArchive(const OpenedArchive& archive, int work, std::string& placed) {
  const std::string name = std::string("source/ARCHIVE") + ExtensionOf(archive.format);
  const std::string target =
      "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(archive.fd);
  if (mkdirat(work, "source", 0700) != 0 || symlinkat(target.c_str(), work, name.c_str()) != 0) {
    return Failure("cannot make a work directory: " + SystemError());
  }
  placed = "../" + name;
  return {};
}

// The host's reason when the file cannot be read to its end, else empty.
std::string WhyUnreadable(int fd) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError();
    if (got == 0) return "";
    at += got;
  }
}

// What the tool unpacked, against the size and CRC that the archive's
// headers give: a tool that could not write a member whole may still say
// it is.  Empty when it matches one member of its name.
std::string WhyNotAsStored(int members_dir, const std::string& name,
                           const std::vector<StoredMember>& stored, MemberChecksum checksum) {
  const UniqueFd fd(OpenInDirectory(members_dir, name, O_RDONLY));
  if (!fd) return "cannot be read back: " + SystemError();
  StoredMember got;
  const std::string unread = SumOfFile(fd.get(), checksum, got);
  if (!unread.empty()) return "cannot be read back: " + unread;
  for (const StoredMember& member : stored) {
    // A stored path is unpacked under its last part.
    const size_t slash = member.name.find_last_of("/\\");
    const std::string last =
        slash == std::string::npos ? member.name : member.name.substr(slash + 1);
    if (SameDosName(last, name) && member.size == got.size && member.crc == got.crc) return "";
  }
  return "unpacked as " + std::to_string(got.size) + " bytes that are not the member stored";
}

}  // namespace

ArchiveError UnpackWithTool(const OpenedArchive& archive, int work, Unpacked& result) {
  const bool arj = archive.format == Archiver::kArj;
  std::string placed;
  if (ArchiveError error = PlaceArchive(archive, work, placed)) return error;
  const int output = OpenCaptureFile("the tool's output");
  if (output < 0) return Failure("cannot keep the tool's output: " + SystemError());
  ToolRun run;
  run.directory = result.members_dir;
  run.output = output;
  run.time_limit_seconds = TimeLimitFor(static_cast<uint64_t>(archive.info.st_size));
  run.stall_limit_seconds = StallLimit();
  if (arj) {
    run.program = FindRealTool("arj", "/usr/bin/arj");
    // No progress indicator (it writes backspaces), no questions.
    run.args = {"e", "-i", "-y", placed};
    run.environment = {"ARJ_SW"};
  } else {
    run.program = FindRealTool("nomarch", "/usr/bin/nomarch");
    // -U keeps the names as stored, in capitals.
    run.args = {"-U", placed};
  }
  ShowProgress("testing " + archive.name + " with " + BaseNameOf(run.program));
  int status = 0;
  const ToolError stopped = RunRealTool(run, status);
  const std::string said = ReadAllOf(output);
  close(output);
  if (stopped) return FailureOf(stopped);
  ClearProgress();

  result.whole = status == 0;
  // The tools do not tell a read error from damage; our own reading does.
  const std::string unread = result.whole ? "" : WhyUnreadable(archive.fd);
  if (!result.whole) {
    result.why_not = !unread.empty() ? "it cannot be read: " + unread
                                     : BaseNameOf(run.program) + " found it damaged (exit status " +
                                           std::to_string(status) + ")";
  }
  std::vector<StoredMember> stored;
  const bool headers_read =
      (arj ? ReadArjMembers(archive.fd, stored) : ReadPakMembers(archive.fd, stored)).empty();
  const MemberChecksum checksum = arj ? ArjCrc : PakCrc;
  for (const ToolVerdict& verdict : arj ? ArjVerdicts(said) : NomarchVerdicts(said)) {
    MemberFound member{verdict.name, verdict.intact, verdict.intact ? "" : verdict.said};
    struct stat info;
    const bool unpacked =
        IsPlainMemberName(member.name) &&
        fstatat(result.members_dir, member.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode);
    if (member.intact && !unpacked) {
      member.intact = false;
      member.problem =
          IsPlainMemberName(member.name) ? "not unpacked" : "its name is no plain DOS name";
    }
    if (member.intact && headers_read) {
      member.problem = WhyNotAsStored(result.members_dir, member.name, stored, checksum);
      member.intact = member.problem.empty();
    }
    // A tool may leave what it could not read right; it is never placed,
    // and the work directory goes as a whole.
    if (!member.intact && unpacked) (void)unlinkat(result.members_dir, member.name.c_str(), 0);
    if (!member.intact && !unread.empty()) member.problem = "the archive cannot be read: " + unread;
    if (!member.intact) {
      result.whole = false;
      if (result.why_not.empty()) result.why_not = ShownText(member.name) + ": " + member.problem;
    }
    result.members.push_back(member);
  }
  return {};
}
