// ZIP through pkzip's own reader: the archive's records checked against its
// bounds and each other, each member inflated and compared with its CRC.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives/common/output.h"
#include "archives/disk/unpack.h"
#include "formats/zip_inflate.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/unique_fd.h"

namespace {

struct Progress {
  std::string shown;
  uint64_t total = 0;
  uint64_t done = 0;
  int percent = -1;
  void Add(uint64_t bytes) {
    done += bytes;
    const int now = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (now == percent) return;
    percent = now;
    ShowProgress("testing " + shown + ": " + std::to_string(now) + "%");
  }
};

// Reads the member back whole, into the file when to >= 0.  A local header
// that is not its record's makes the archive no ZIP archive, for pkzip too.
// unwritten: the file could not be written, which ends the work.
ZipFault ReadMember(int fd, const ZipDirectory& directory, const ZipEntry& entry, int to,
                    Progress& progress, Unpacked& result, ArchiveError& unwritten) {
  EntrySpan span;
  if (ZipFault fault = ReadEntrySpanOf(fd, directory, entry, span)) {
    if (result.why_not.empty()) result.why_not = "it " + ZipVerdict(fault);
    return fault;
  }
  ZipFault fault = InflateEntry(fd, entry, span, [&](std::string_view piece) {
    progress.Add(piece.size());
    if (to >= 0 && !unwritten && !WriteAll(to, piece)) {
      unwritten = Failure("cannot unpack " + entry.name + ": " + SystemError());
    }
  });
  if (fault && result.why_not.empty()) result.why_not = fault.reason;
  return fault;
}

}  // namespace

ArchiveError UnpackZip(const OpenedArchive& archive, int into, Unpacked& result) {
  ZipDirectory directory;
  if (const ZipFault fault = ReadZipDirectoryOf(archive.fd, directory)) {
    result.why_not = "it " + ZipVerdict(fault);
    return {};
  }
  Progress progress{archive.name};
  for (const ZipEntry& entry : directory.entries) progress.total += entry.size;
  result.whole = true;
  for (const ZipEntry& entry : directory.entries) {
    MemberFound member{entry.name, false, ""};
    UniqueFd to;
    if (!IsPlainMemberName(member.name)) {
      member.problem = "its name is no plain DOS name; not unpacked";
    } else {
      to.reset(OpenInDirectory(into, member.name, O_WRONLY | O_CREAT | O_EXCL, 0600));
      if (!to && errno == EEXIST) member.problem = "stored twice; the first one is kept";
      if (!to && errno != EEXIST) {
        return Failure("cannot unpack " + member.name + ": " + SystemError());
      }
    }
    ArchiveError unwritten;
    const std::string damage =
        ReadMember(archive.fd, directory, entry, to.get(), progress, result, unwritten).reason;
    if (unwritten) return unwritten;
    if (!damage.empty()) {
      member.problem = damage;
      result.whole = false;
    }
    if (to) {
      if (damage.empty()) {
        const time_t stored = StoredTimeOf(entry);
        const struct timespec times[2] = {{stored, 0}, {stored, 0}};
        // extract promises the stored times.
        if (futimens(to.get(), times) != 0)
          return Failure("cannot set the time of " + member.name + ": " + SystemError());
      }
      if (to.Close() != 0) return Failure("cannot unpack " + member.name + ": " + SystemError());
      // Only frees the space early: a damaged member is never placed, and
      // the work directory goes as a whole.
      if (!damage.empty()) (void)unlinkat(into, member.name.c_str(), 0);
    }
    member.intact = damage.empty() && member.problem.empty();
    result.members.push_back(member);
  }
  ClearProgress();
  return {};
}
