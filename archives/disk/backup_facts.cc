/*
 * Works out a backup's size and time of writing, and puts ages and times into words. An open
 * archive answers from the file status stored when it was opened; without a descriptor, the intact
 * members are looked up one by one in the backup directory.
 */
#include "archives/disk/backup_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "archives/common/board.h"

namespace {

std::string Count(time_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

uint64_t BytesOf(const Board& board, const OpenedArchive& archive, const Unpacked& unpacked) {
  if (archive.fd >= 0) return static_cast<uint64_t>(archive.info.st_size);
  uint64_t bytes = 0;
  for (const MemberFound& member : unpacked.members) {
    struct stat info;
    // A copy that is not intact, or whose status cannot be read, adds nothing to the sum.
    if (member.intact &&
        fstatat(board.backup_fd, member.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      bytes += static_cast<uint64_t>(info.st_size);
    }
  }
  return bytes;
}

time_t WrittenAt(const Board& board, const OpenedArchive& archive, const Unpacked& unpacked) {
  if (archive.fd >= 0) return archive.info.st_mtime;
  time_t oldest = 0;
  for (const MemberFound& member : unpacked.members) {
    struct stat info;
    if (!member.intact ||
        fstatat(board.backup_fd, member.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    // A copy keeps its source's modification time; its change time is the copy's own.
    if (oldest == 0 || info.st_ctime < oldest) oldest = info.st_ctime;
  }
  return oldest;
}

std::string AgeText(time_t seconds) {
  // A time ahead of the clock gives a negative age, shown as 0 minutes.
  if (seconds < 0) seconds = 0;
  const time_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  // Only the two largest units are shown, rounded down: 100000 seconds are 27 whole hours, so "1
  // day 3 hours".
  if (days > 0) return Count(days, "day") + " " + Count(hours % 24, "hour");
  if (hours > 0) return Count(hours, "hour") + " " + Count(minutes % 60, "minute");
  return Count(minutes, "minute");
}

std::string LocalTimeText(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%m-%d-%y %H:%M:%S", &local);
  return text;
}
