// status: one line for a monitoring check, the newest good backup and its
// age beside the event log's last record; or node_exporter's textfile form.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "archives/common/board.h"
#include "archives/disk/backup_facts.h"
#include "archives/disk/disk_commands.h"
#include "archives/disk/open_backup.h"
#include "archives/disk/unpack.h"
#include "host/dos_path.h"
#include "host/host_files.h"
#include "host/path_walk.h"
#include "host/shown_text.h"
#include "host/unique_fd.h"

namespace {

constexpr std::string_view kRecordStart = "Vaultix utility used in event on ";
// A record is 249 bytes: the last one lies in the tail of any event log.
constexpr off_t kTail = 64 * 1024;

struct GoodBackup {
  std::string name;  // "12-24-26.ZIP", or "the copies"
  size_t members = 0;
  uint64_t bytes = 0;
  time_t written = 0;
};

// "last event-log record 12-24-2026 at 03:00:14", or why there is none.
std::string LastEventLogRecord(const Board& board) {
  const std::string path = HostPathOf(board.config.EventLog);
  const std::string shown = "event log " + board.config.EventLog;
  if (path.empty()) return "the " + shown + " names no host path";
  const UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string why = !fd && errno == ENOENT  ? "is not there"
                            : !fd && errno == ELOOP ? "is a link"
                            : !fd                   ? strerror(errno)
                                                    : "is no regular file";
    return "the " + shown + " " + why;
  }
  BlockFromNowOn(fd.get());
  const off_t from = info.st_size > kTail ? info.st_size - kTail : 0;
  std::string tail(static_cast<size_t>(info.st_size - from), '\0');
  const ssize_t got = pread(fd.get(), tail.data(), tail.size(), from);
  tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  const size_t at = tail.rfind(kRecordStart);
  if (at == std::string::npos) return "no record in the " + shown;
  const size_t start = at + kRecordStart.size();
  return "last event-log record " + tail.substr(start, tail.find_first_of("\r\n", start) - start);
}

bool HoldsAllTen(const Board& board, const Unpacked& unpacked) {
  if (!unpacked.whole) return false;
  for (const BoardFile& expected : board.files) {
    const MemberFound* found = FindMember(unpacked, expected.name);
    if (found == nullptr || !found->intact) return false;
  }
  return true;
}

// Whether the archive is whole with all ten (found); fills good when it
// is, and ", why not" otherwise.
ArchiveError Examine(const Board& board, const OpenedArchive& archive, const std::string& name,
                     int scratch, GoodBackup& good, std::string& why, bool& found) {
  Unpacked unpacked;
  if (ArchiveError error = Unpack(board, archive, scratch, unpacked)) return error;
  EndUnpacked(unpacked);
  found = HoldsAllTen(board, unpacked);
  if (!found) {
    why = unpacked.whole ? ", not all ten members there" : ", its test failed";
    return {};
  }
  good = {name, unpacked.members.size(), BytesOf(board, archive, unpacked),
          WrittenAt(board, archive, unpacked)};
  return {};
}

std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

void PrintMetrics(const Board& board, const GoodBackup* good, bool run_in_progress) {
  const std::string labels = "{backup_dir=\"" + LabelValue(board.backup_path) + "\"}";
  struct Metric {
    const char* name;
    const char* help;
    uint64_t value;
  };
  const Metric metrics[] = {
      {"vaultix_backup_last_success_timestamp_seconds",
       "When the run wrote the newest whole and complete backup (0: none).",
       good ? static_cast<uint64_t>(good->written) : 0},
      {"vaultix_backup_size_bytes", "Size of that backup.", good ? good->bytes : 0},
      {"vaultix_backup_members", "Members in that backup.", good ? good->members : 0},
      {"vaultix_backup_run_in_progress",
       "1 while another program (a backup run) holds the backup directory.",
       run_in_progress ? 1u : 0u},
  };
  std::string text;
  for (const Metric& metric : metrics) {
    text += std::string("# HELP ") + metric.name + " " + metric.help + "\n# TYPE " + metric.name +
            " gauge\n" + metric.name + labels + " " + std::to_string(metric.value) + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

// Whether another program holds the backup directory.  A shared lock
// answers at once, keeps a run from starting half-way through the reading,
// and lets another status read beside this one.
bool RunHoldsTheDirectory(const Board& board) {
  return flock(board.backup_fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// What the copies of NONE take: the live files they are copies of, since
// on a full disk some copies are not there to be measured.
off_t LiveBytes(const Board& board) {
  off_t bytes = 0;
  for (const BoardFile& file : board.files) {
    struct stat info {};
    if (!file.live_path.empty() && lstat(file.live_path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode))
      bytes += info.st_size;
  }
  return bytes;
}

// A full disk is why the newest archive lacks members: "only N bytes free
// in BACKUP, less than the newest archive's M", or empty.
std::string LowOnRoom(const Board& board, off_t newest_bytes) {
  struct statvfs room {};
  if (newest_bytes <= 0 || fstatvfs(board.backup_fd, &room) != 0) return "";
  const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  if (free_bytes >= static_cast<uint64_t>(newest_bytes)) return "";
  return "only " + std::to_string(free_bytes) + " bytes free in " + board.backup_shown +
         (board.archiver == Archiver::kNone ? ", less than the copies take, "
                                            : ", less than the newest archive's ") +
         std::to_string(newest_bytes);
}

}  // namespace

CommandEnd ShowStatus(const Board& board, long max_age_hours, bool prometheus,
                      const std::string& missing) {
  if (!missing.empty()) {
    // An unmounted disk: the alert on the last success must still fire.
    if (prometheus) {
      PrintMetrics(board, nullptr, false);
    } else {
      std::printf("%s\n",
                  ShownText("MISSING: " + missing + "; " + LastEventLogRecord(board)).c_str());
    }
    return kFoundProblem;
  }
  const bool run_in_progress = RunHoldsTheDirectory(board);
  int scratch = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch)) return error;
  off_t newest_bytes = 0;
  GoodBackup good;
  bool found = false;
  std::string newest_problem;  // when the newest backup is not the good one
  if (board.archiver == Archiver::kNone) {
    newest_bytes = LiveBytes(board);
    OpenedArchive copies;
    if (ArchiveError error = OpenBackupOf(board, std::nullopt, "not read", copies)) return error;
    if (ArchiveError error =
            Examine(board, copies, "the copies", scratch, good, newest_problem, found)) {
      return error;
    }
    if (!found) newest_problem = "the copies" + newest_problem;
  } else {
    const ArchiveDate today = Today();
    std::vector<DatedArchive> archives;
    if (ArchiveError error = DatedArchives(board, archives)) return error;
    for (const DatedArchive& dated : archives) {
      if (dated.date > today) continue;  // never the newest
      std::string why;
      const OpenedArchive archive = OpenArchive(board, dated.name, why);
      if (newest_bytes == 0 && archive.fd >= 0) newest_bytes = archive.info.st_size;
      if (why.empty()) why = dated.not_its_day;
      if (!why.empty()) why = " " + why;
      found = false;
      if (why.empty()) {
        if (ArchiveError error = Examine(board, archive, dated.name, scratch, good, why, found)) {
          return error;
        }
      }
      if (archive.fd >= 0) close(archive.fd);
      if (found) break;
      if (newest_problem.empty()) newest_problem = dated.name + why;
    }
  }
  close(scratch);

  const time_t age = found ? time(nullptr) - good.written : 0;
  const bool stale = found && age > static_cast<time_t>(max_age_hours) * 3600;
  const bool fresh = found && !stale && newest_problem.empty();
  if (prometheus) {
    PrintMetrics(board, found ? &good : nullptr, run_in_progress);
    return fresh ? 0 : kFoundProblem;
  }
  std::string line = fresh                     ? "fresh: "
                     : !newest_problem.empty() ? "DAMAGED: "
                     : stale                   ? "STALE: "
                                               : "MISSING: ";
  if (!newest_problem.empty()) line += newest_problem + "; ";
  const std::string low = LowOnRoom(board, newest_bytes);
  if (!low.empty()) line += low + "; ";
  if (found) {
    line += (newest_problem.empty() ? "" : "newest good ") + good.name + ", " +
            std::to_string(good.members) + " members, " + std::to_string(good.bytes) +
            " bytes, written " + AgeText(age) + " ago (" + LocalTimeText(good.written) + ")";
    if (stale) line += ", more than " + std::to_string(max_age_hours) + " hours";
  } else {
    line += "no whole and complete backup in " + board.backup_shown;
  }
  line += "; " + LastEventLogRecord(board);
  if (run_in_progress)
    line += "; a backup run holds the backup directory now: what it writes is not in this";
  std::printf("%s\n", ShownText(line).c_str());
  return fresh ? 0 : kFoundProblem;
}
