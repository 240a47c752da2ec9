/*
 * Finds, orders, chooses and opens the dated archives, in the configured format or in every
 * format. The public listings differ only in the formats they hand to DatedArchivesOf, whose order
 * the choosing functions depend on: newest date first, then the configured format, then the name.
 * Files are reached through board.backup_fd, so the directory must be open before any listing or
 * opening.
 */
#include "archives/disk/dated_archives.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "archives/common/board.h"
#include "host/directory_scan.h"
#include "host/host_files.h"
#include "host/host_io.h"

namespace {

ArchiveDate LocalDayOf(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  // tm counts years from 1900 and months from 0, while ArchiveDate holds the full year and months
  // from 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Only the file's owner can set its time back; a rename by whoever can
// write the directory keeps the day of the last change.
std::string WhyNotItsDay(const ArchiveDate& named, const struct stat& info) {
  const ArchiveDate changed = LocalDayOf(info.st_mtime);
  const long days = DayNumberOf(changed) - DayNumberOf(named);
  // An archive named 12-24-26 and last changed at 00:10 on 12-25-26 gives 1 and passes; a change
  // on 12-23-26 gives -1 and one on 12-26-26 gives 2, and both get a reason.
  if (days == 0 || days == 1) return "";
  return "was last changed on " + StampOf(changed) + ", not on the day in its name";
}

ArchiveError DatedArchivesOf(const Board& board, const std::vector<Archiver>& formats,
                             std::vector<DatedArchive>& found) {
  // Emptied first, so that a failed scan never leaves an earlier listing in the caller's vector.
  found.clear();
  if (formats.empty()) return {};
  // The filter keeps only names that read as a date with one of the formats' extensions; the loop
  // below parses them again to learn which format and date.
  const DirectoryScan scan = ScanDirectory(board.backup_fd, [&formats](std::string_view name) {
    return std::any_of(formats.begin(), formats.end(), [name](Archiver format) {
      return DateOfArchiveName(name, ExtensionOf(format)).has_value();
    });
  });
  if (scan.error != 0) {
    return Failure("cannot read the backup directory " + board.backup_shown + ": " +
                   SystemError(scan.error));
  }
  for (const std::string& name : scan.names) {
    for (const Archiver format : formats) {
      const auto date = DateOfArchiveName(name, ExtensionOf(format));
      if (!date) continue;
      struct stat info;
      // A file removed since the scan is passed over and does not fail the listing.
      if (fstatat(board.backup_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Links and directories are dropped here. An archive whose day does not match stays in the
      // list, with the reason beside it.
      if (S_ISREG(info.st_mode)) found.push_back({name, *date, format, WhyNotItsDay(*date, info)});
    }
  }
  // The configured format first, then the exact extension, as the backup
  // run finds the day's archive.
  const auto rank = [&](Archiver format) {
    // The position in formats is the rank, so the order in which DatedFormats lists them decides
    // between archives of one date.
    return std::find(formats.begin(), formats.end(), format) - formats.begin();
  };
  std::sort(found.begin(), found.end(), [&](const DatedArchive& a, const DatedArchive& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.format != b.format) return rank(a.format) < rank(b.format);
    return a.name < b.name;
  });
  return {};
}

Archiver FormatOfName(const Board& board, const std::string& name) {
  for (const Archiver format : DatedFormats(board)) {
    if (DateOfArchiveName(name, ExtensionOf(format))) return format;
  }
  // A name that is not a dated archive's is taken to be in the board's own format.
  return board.archiver;
}

}  // namespace

ArchiveError DatedArchives(const Board& board, std::vector<DatedArchive>& found) {
  // NONE keeps plain copies and has no archive named after a date, so an empty list is a success
  // here.
  if (board.archiver == Archiver::kNone) {
    found.clear();
    return {};
  }
  return DatedArchivesOf(board, {board.archiver}, found);
}

ArchiveError DatedArchivesOfEveryFormat(const Board& board, std::vector<DatedArchive>& found) {
  return DatedArchivesOf(board, DatedFormats(board), found);
}

ArchiveError DatedArchiveOf(const Board& board, const ArchiveDate& date, DatedArchive& dated) {
  const std::string exact = StampOf(date) + board.extension;
  // A day of the former archiver's has its archive in that format only.
  std::vector<DatedArchive> all;
  if (ArchiveError error = DatedArchivesOfEveryFormat(board, all)) return error;
  const DatedArchive* chosen = nullptr;
  for (const DatedArchive& archive : all) {
    if (archive.date != date) continue;
    // Sorted with the configured format first; of one format's names the
    // exact one.
    const bool exact_name = archive.name == StampOf(date) + ExtensionOf(archive.format);
    // The first match has the best-ranked format, and only an exact name of that same format may
    // replace it. On a ZIP board, 12-24-26.zip is kept over 12-24-26.ARJ, although the latter is
    // the exact name of its own format.
    if (chosen == nullptr || (archive.format == chosen->format && exact_name)) chosen = &archive;
  }
  if (chosen == nullptr) {
    return Failure("no archive of " + StampOf(date) + " (" + exact + ") in " + board.backup_shown);
  }
  // Copied out, because chosen points into the local list.
  dated = *chosen;
  return {};
}

ArchiveError NewestDatedArchive(const Board& board, DatedArchive& newest) {
  const ArchiveDate today = Today();
  std::vector<DatedArchive> all;
  if (ArchiveError error = DatedArchives(board, all)) return error;
  for (const DatedArchive& archive : all) {
    // The list runs from newest to oldest, so the first date not after today is the answer. On
    // 12-24-26, a file stamped 12-31-79 reads as 2079 and is passed over.
    if (archive.date <= today) {
      newest = archive;
      return {};
    }
  }
  return Failure("no dated archive (mm-dd-yy" + board.extension + ") of today or before in " +
                 board.backup_shown);
}

OpenedArchive OpenArchive(const Board& board, const std::string& name, std::string& why) {
  OpenedArchive archive;
  archive.name = name;
  archive.shown = name + " in " + board.backup_shown;
  // Set before the opening is tried, so that the name, the words for messages and the format are
  // there even when it fails.
  archive.format = FormatOfName(board, name);
  why.clear();
  archive.fd = OpenInDirectory(board.backup_fd, name, O_RDONLY);
  if (archive.fd < 0) {
    // ELOOP is how an open that does not follow links reports one, so it gets words of its own.
    why = errno == ELOOP ? "is a link" : "cannot be opened: " + SystemError();
    return archive;
  }
  // Asks the open descriptor, so the checks hold for the very file that will be read, even if the
  // name is given to another file meanwhile.
  if (fstat(archive.fd, &archive.info) != 0) {
    why = "cannot be read: " + SystemError();
  } else {
    why = WhyNotOwnRegularFile(archive.info);
  }
  // Done only for an archive that passed. A refused one may still have its descriptor open, which
  // the caller has to close.
  if (why.empty()) BlockFromNowOn(archive.fd);
  return archive;
}
