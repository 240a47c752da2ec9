// ZIP through libzip, which compares each member's CRC once it is read to
// its end.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "archives/output.h"
#include "archives/unpack.h"
#include "platform/common/tool.h"
#include "system/host_files.h"

namespace {

constexpr size_t kBuffer = 1 << 16;

std::string ZipErrorText(int code) {
  // A failed zip_fdopen leaves only a code and no archive to ask. The text is copied before
  // zip_error_fini, which may free it.
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct Progress {
  std::string shown;
  uint64_t total = 0;
  uint64_t done = 0;
  // Starting at -1 lets even 0% be shown once. With a total of 200000 bytes, reads of 65536 show
  // 32, 65, 98 and then 100%.
  int percent = -1;
  void Add(uint64_t bytes) {
    done += bytes;
    const int now = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (now == percent) return;
    percent = now;
    ShowProgress("testing " + shown + ": " + std::to_string(now) + "%");
  }
};

// Reads the member to its end, into the file when to >= 0; the problem, or
// empty when it read back whole.
std::string ReadMember(zip_t* zip, zip_uint64_t index, int to, Progress& progress) {
  zip_file_t* entry = zip_fopen_index(zip, index, 0);
  if (entry == nullptr) return zip_strerror(zip);
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  std::string problem;
  for (;;) {
    // The loop goes on until a read returns 0 or an error, since a wrong CRC shows up only at the
    // end of the data.
    const zip_int64_t got = zip_fread(entry, buffer.get(), kBuffer);
    if (got < 0) {
      problem = zip_file_strerror(entry);
      break;
    }
    if (got == 0) break;
    progress.Add(static_cast<uint64_t>(got));
    // With to at -1 the bytes are dropped but the member is still tested. A failed write goes to
    // Fail, so a full disk is not taken for damage in the archive.
    if (to >= 0 && !WriteAll(to, std::string_view(buffer.get(), static_cast<size_t>(got)))) {
      Fail("cannot unpack a member: " + SystemError());
    }
  }
  zip_fclose(entry);
  return problem;
}

// An archive that fails the consistency checks still says what it holds
// (one name stored twice fails them): each entry, as not unpacked.
void ListUnreadMembers(const OpenedArchive& archive, Unpacked& result) {
  // libzip takes over the descriptor it opens and closes it on discard, so it gets a duplicate.
  // Both share one file position, which the first attempt may have moved, hence the seek.
  const int fd = dup(archive.fd);
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  int code = 0;
  zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (zip == nullptr) {
    close(fd);
    return;
  }
  // The caller must have set why_not before this, as it becomes part of each member's problem.
  const std::string problem = "not unpacked: " + result.why_not;
  for (zip_int64_t at = 0; at < zip_get_num_entries(zip, 0); ++at) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(at), ZIP_FL_ENC_RAW);
    if (name != nullptr) result.members.push_back({name, false, problem});
  }
  zip_discard(zip);
}

}  // namespace

void UnpackZip(const OpenedArchive& archive, int into, Unpacked& result) {
  const int fd = dup(archive.fd);
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0)
    Fail("cannot read " + archive.shown + ": " + SystemError());
  int code = 0;
  // Consistency checks compare every local header with its directory record.
  zip_t* zip = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (zip == nullptr) {
    close(fd);
    result.why_not = "it cannot be read as a ZIP archive: " + ZipErrorText(code);
    ListUnreadMembers(archive, result);
    return;
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  Progress progress{archive.name};
  // Sizes are summed before any reading, so that the percentage has its total. Entries that cannot
  // be queried are skipped here and reported by the loop below.
  for (zip_int64_t at = 0; at < count; ++at) {
    zip_stat_t info;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(at), 0, &info) == 0)
      progress.total += info.size;
  }
  result.whole = true;
  for (zip_int64_t at = 0; at < count; ++at) {
    const auto index = static_cast<zip_uint64_t>(at);
    zip_stat_t info;
    if (zip_stat_index(zip, index, 0, &info) != 0) {
      result.whole = false;
      result.why_not = "entry " + std::to_string(at + 1) + " cannot be read: " + zip_strerror(zip);
      continue;
    }
    MemberFound member{info.name, false, ""};
    // Stays -1 for a name that is not plain or is already taken; such a member is read for its CRC
    // without being written.
    int to = -1;
    if (!IsPlainMemberName(member.name)) {
      member.problem = "its name is no plain DOS name; not unpacked";
    } else {
      // O_EXCL makes a second member of the same name fail with EEXIST instead of overwriting the
      // first.
      to = OpenInDirectory(into, member.name, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (to < 0 && errno == EEXIST) member.problem = "stored twice; the first one is kept";
      if (to < 0 && errno != EEXIST) Fail("cannot unpack " + member.name + ": " + SystemError());
    }
    const std::string damage = ReadMember(zip, index, to, progress);
    if (!damage.empty()) {
      member.problem = damage;
      result.whole = false;
      if (result.why_not.empty()) result.why_not = member.name + ": " + damage;
    }
    if (to >= 0) {
      // The time is set after the last write, which would otherwise replace it with the present.
      if (damage.empty() && (info.valid & ZIP_STAT_MTIME) != 0) {
        const struct timespec times[2] = {{info.mtime, 0}, {info.mtime, 0}};
        futimens(to, times);
      }
      close(to);
      // A damaged member leaves no partial file behind. A repeated name has no descriptor here, so
      // the first copy is not removed.
      if (!damage.empty()) unlinkat(into, member.name.c_str(), 0);
    }
    // A repeated or refused name that reads back well is not intact, yet whole stays true, because
    // the archive's data passed its test.
    member.intact = damage.empty() && member.problem.empty();
    result.members.push_back(member);
  }
  ClearProgress();
  zip_discard(zip);
}
