// list: the dated archives, newest first, each tested.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/backup_facts.h"
#include "archives/disk/disk_commands.h"
#include "archives/disk/open_backup.h"
#include "archives/disk/unpack.h"
#include "host/shown_text.h"

namespace {

// One row; passed false when the archive is not whole or was not read.
ArchiveError ListOne(const Board& board, const std::string& date, const OpenedArchive& archive,
                     Archiver format, const std::string& why, int scratch, bool& passed) {
  // The dashes stay in the row of an archive that was not read, so its columns still line up.
  std::string size = "-", members = "-", test, why_failed;
  passed = false;
  if (!why.empty()) {
    test = "not read: it " + why;
  } else {
    Unpacked unpacked;
    // An error from Unpack ends the whole listing without a row, whereas an archive that unpacks
    // but is not whole still gets one, marked FAILED.
    if (ArchiveError error = Unpack(board, archive, scratch, unpacked)) return error;
    EndUnpacked(unpacked);
    size = std::to_string(BytesOf(board, archive, unpacked));
    members = std::to_string(unpacked.members.size());
    passed = unpacked.whole;
    test = passed ? "passed" : "FAILED";
    if (!passed) why_failed = "its test failed: " + unpacked.why_not;
  }
  // The widths 10, 14, 7, 12 and 9 are also those of the header that ListArchives prints, so a
  // change to one belongs in both.
  const std::string row = "  " + LeftIn(date, 10) +
                          LeftIn(archive.name.empty() ? "(copies)" : ShownText(archive.name), 14) +
                          LeftIn(WordOf(format), 7) + RightIn(size, 12) + RightIn(members, 9) +
                          "  " + test + "\n";
  std::fputs(row.c_str(), stdout);
  // Flushed first, so that the row has left stdio's buffer before a note about it is written.
  std::fflush(stdout);
  if (!why.empty()) Note(archive.shown + " " + why + "; not read");
  if (!why_failed.empty()) Note(archive.shown + ": " + why_failed);
  return {};
}

}  // namespace

CommandEnd ListArchives(const Board& board) {
  int scratch = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch)) return error;
  std::printf("Archives in %s, newest first\n\n  %s%s%s%s%s  %s\n",
              ShownText(board.backup_shown).c_str(), LeftIn("date", 10).c_str(),
              LeftIn("archive", 14).c_str(), LeftIn("format", 7).c_str(),
              RightIn("bytes", 12).c_str(), RightIn("members", 9).c_str(), "its test");
  std::fflush(stdout);
  bool all_passed = true;
  if (board.archiver == Archiver::kNone) {
    OpenedArchive copies;
    if (ArchiveError error = OpenBackupOf(board, std::nullopt, "not read", copies)) return error;
    // The copies have no date of their own, hence the dash; their result goes straight into
    // all_passed, which the loop below can then only lower.
    if (ArchiveError error =
            ListOne(board, "-", copies, Archiver::kNone, "", scratch, all_passed)) {
      return error;
    }
  }
  // Those of another format too: left from before the archiver was changed.
  std::vector<DatedArchive> archives;
  if (ArchiveError error = DatedArchivesOfEveryFormat(board, archives)) return error;
  for (const DatedArchive& dated : archives) {
    std::string why;
    OpenedArchive archive = OpenArchive(board, dated.name, why);
    // A reason from OpenArchive takes precedence; either one makes ListOne skip the unpacking and
    // report the archive as not passed.
    if (why.empty()) why = dated.not_its_day;
    bool passed = false;
    if (ArchiveError error =
            ListOne(board, StampOf(dated.date), archive, dated.format, why, scratch, passed)) {
      return error;
    }
    // One failure sticks: passed, FAILED, passed still ends in kFoundProblem, and so does an
    // archive that was not read.
    all_passed = passed && all_passed;
    if (archive.fd >= 0) close(archive.fd);
  }
  // With kNone the row of the copies is already there, so the list is not empty.
  if (archives.empty() && board.archiver != Archiver::kNone) std::printf("  (none)\n");
  close(scratch);
  return all_passed ? 0 : kFoundProblem;
}
