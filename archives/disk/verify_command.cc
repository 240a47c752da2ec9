// verify: the archive's own test, the ten members, and each member against
// the board's live file.
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "archives/common/board.h"
#include "archives/common/output.h"
#include "archives/disk/backup_facts.h"
#include "archives/disk/disk_commands.h"
#include "archives/disk/live_files.h"
#include "archives/disk/open_backup.h"
#include "archives/disk/unpack.h"
#include "host/dos_path.h"
#include "host/host_io.h"
#include "host/shown_text.h"

namespace {

// The names under which the archive stores what DOS sees as one name, once
// an unpack drops their paths.
std::vector<std::string> StoredUnder(const Unpacked& unpacked, const std::string& dos_name) {
  // The result keeps the stored names whole, paths included, so that Check can both count them and
  // show where they lie: X and SUB/X in one archive give two entries for X.
  std::vector<std::string> names;
  for (const MemberFound& member : unpacked.members) {
    const std::string_view last = LastPartOf(member.name);
    if (SameDosName(last, dos_name) || DosNameOf(last) == dos_name) names.push_back(member.name);
  }
  return names;
}

// Names as a note shows them: a line end in a stored name forges no line.
std::string ShownNames(std::vector<std::string> names) {
  for (std::string& name : names) name = ShownText(name);
  return ListedNames(names);
}

// One line of the table. member and live_shown are kept raw and go through ShownText when printed;
// a live of "-" means that no comparison with a live file was made.
struct Row {
  std::string member, in_archive, live, live_shown;
};

void PrintTable(const OpenedArchive& archive, const std::vector<Row>& rows) {
  std::string text = ShownText(archive.shown);
  // A negative fd means loose copies instead of one archive file, so there is no size to show.
  if (archive.fd >= 0) text += ", " + std::to_string(archive.info.st_size) + " bytes";
  text += "\n\n  " + LeftIn("member", 14) + LeftIn("in the archive", 17) +
          LeftIn("against the live file", 23) + "live file\n";
  for (const Row& row : rows) {
    text += "  " + LeftIn(ShownText(row.member), 14) + LeftIn(row.in_archive, 17) +
            LeftIn(row.live, 23) + ShownText(row.live_shown) + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

// Why the backup is older than the hours allow, or empty.
std::string TooOld(const Board& board, const OpenedArchive& archive, const Unpacked& unpacked,
                   long hours) {
  const time_t written = WrittenAt(board, archive, unpacked);
  // Zero means no time could be found. That counts as too old, so a backup without a date cannot
  // pass --max-age.
  if (written == 0) return "there is nothing written to date";
  const time_t age = time(nullptr) - written;
  // An age equal to the limit still passes: with 26 hours the limit is 93600 seconds, so 93600
  // returns empty and 93601 returns the reason.
  if (age <= static_cast<time_t>(hours) * 3600) return "";
  return "written " + AgeText(age) + " ago (" + LocalTimeText(written) + "), more than the " +
         std::to_string(hours) + " hours of --max-age";
}

// What Check finds and its two callers read. too_old stands apart from problems and does not enter
// complete, so VerifyArchive has to look at both.
struct Checked {
  std::vector<Row> rows;
  std::vector<std::string> problems;
  std::string too_old;  // why it is older than the hours allow, when asked
  bool whole = false, complete = false;
  int missing = 0, damaged = 0, ambiguous = 0, duplicated = 0;
};

// Each intact member is compared with the board's live file when asked.
ArchiveError Check(const Board& board, const OpenedArchive& archive, bool against_live,
                   std::optional<long> max_age_hours, Checked& checked) {
  int scratch = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch)) return error;
  Unpacked unpacked;
  if (ArchiveError error = Unpack(board, archive, scratch, unpacked)) return error;
  // Emptied after the unpack has worked; on the two error returns above, checked is still as the
  // caller passed it.
  checked = {};
  if (max_age_hours) checked.too_old = TooOld(board, archive, unpacked, *max_age_hours);

  for (const BoardFile& expected : board.files) {
    const MemberFound* found = FindMember(unpacked, expected.name);
    // The row starts out with the good result, and the branches below overwrite the cell that
    // turns out otherwise.
    Row row{expected.name, "intact", "-", expected.live_shown};
    const std::vector<std::string> stored = StoredUnder(unpacked, expected.name);
    // The order of the branches matters. A name stored twice is reported as that, whatever the
    // state of its copies; the null test must come before found->intact is read. At most one
    // counter goes up for a name, so the counts never overlap.
    if (stored.size() > 1) {
      // Which of them an unpack keeps is the unpacker's choice.
      row.in_archive = "STORED " + std::to_string(stored.size()) + " TIMES";
      ++checked.duplicated;
      checked.problems.push_back(expected.name + " is stored " + std::to_string(stored.size()) +
                                 " times: " + ShownNames(stored));
    } else if (found == nullptr) {
      row.in_archive = "MISSING";
      ++checked.missing;
      checked.problems.push_back(expected.name + " is missing");
    } else if (!found->intact) {
      row.in_archive = "DAMAGED";
      ++checked.damaged;
      // The words " is damaged: " are searched for further down, to decide whether the failed test
      // still needs explaining. Change them in one place and the other must follow.
      checked.problems.push_back(expected.name + " is damaged: " + found->problem);
    } else if (!against_live) {
      // The archive alone is judged.
    } else if (!expected.live_ambiguity.empty()) {
      // Which file would be restored is not one file: never "same".
      row.live = "MORE THAN ONE";
      // Counted only when the live files are compared, so the check made for ProblemsOf leaves
      // this at 0.
      ++checked.ambiguous;
      checked.problems.push_back(expected.name + ": the live file " + expected.live_shown +
                                 " is not one file: " + expected.live_ambiguity);
    } else {
      // The outcome of the comparison goes into the row alone. A member that differs from its live
      // file adds no problem and leaves complete as it is, since a board in use changes its files
      // after a backup; a returned error ends the whole check.
      if (ArchiveError error =
              AgainstLiveFile(unpacked.members_dir, found->name, expected.live_path, row.live)) {
        return error;
      }
    }
    checked.rows.push_back(row);
  }
  // A second pass for the members that the board does not expect. They get a row, and a problem
  // when damaged, but do not raise the counters, which the verdict words as "of the ten".
  for (const MemberFound& member : unpacked.members) {
    bool expected = false;
    for (const BoardFile& wanted : board.files)
      expected = expected || SameDosName(wanted.name, member.name);
    if (!expected)
      checked.rows.push_back({member.name, member.intact ? "not expected" : "DAMAGED", "-", ""});
    if (!expected && !member.intact)
      checked.problems.push_back(ShownText(member.name) + " is damaged: " + member.problem);
  }
  // Comes after the last comparison, which reads the members through unpacked.members_dir.
  EndUnpacked(unpacked);
  close(scratch);

  checked.whole = unpacked.whole;
  checked.complete = unpacked.whole && checked.missing == 0 && checked.damaged == 0 &&
                     checked.ambiguous == 0 && checked.duplicated == 0;
  // The members' problems say why the test failed, when it was one of them.
  bool damage_said = false;
  for (const std::string& problem : checked.problems)
    damage_said = damage_said || problem.find(" is damaged: ") != std::string::npos;
  // Added when no member's problem explains the failure, and put first so that the cause is read
  // before what follows from it.
  if (!unpacked.whole && !damage_said)
    checked.problems.insert(checked.problems.begin(), "its test failed: " + unpacked.why_not);
  return {};
}

}  // namespace

// Judges the archive alone: no live files and no age. problems is filled on an error too, with
// whatever was found until then, so look at the returned error before taking an empty list for a
// good archive.
ArchiveError ProblemsOf(const Board& board, const OpenedArchive& archive,
                        std::vector<std::string>& problems) {
  Checked checked;
  const ArchiveError error = Check(board, archive, false, std::nullopt, checked);
  problems = checked.problems;
  return error;
}

// Ends with 0 only for a complete backup that is not too old; an old or incomplete one gives
// kFoundProblem, and an error from opening or checking is returned before anything is printed
// here.
CommandEnd VerifyArchive(const Board& board, std::optional<ArchiveDate> date, bool quiet,
                         std::optional<long> max_age_hours) {
  OpenedArchive archive;
  if (ArchiveError error = OpenBackupOf(board, date, "not verified", archive)) return error;
  Checked checked;
  if (ArchiveError error = Check(board, archive, true, max_age_hours, checked)) return error;
  if (!quiet) {
    PrintTable(archive, checked.rows);
    std::string verdict;
    if (checked.complete && archive.fd < 0) {
      // Loose copies carry no CRC: only their presence, a whole read and the
      // live files can be compared.
      verdict =
          "Complete: all ten copies there, each read whole and compared byte for byte with\n"
          "its live file. Copies carry no CRC, so a copy that changed since the run and a\n"
          "live file that changed look alike.";
    } else if (checked.complete) {
      verdict = "Whole and complete: every member read back with its CRC right, all ten there.";
    } else {
      // With a passed test, one member missing and none damaged this reads "NOT whole and
      // complete: 1 of the ten missing, 0 damaged."; the last two counts appear only when above
      // zero.
      verdict = "NOT whole and complete: ";
      if (!checked.whole) verdict += "its test failed; ";
      verdict += std::to_string(checked.missing) + " of the ten missing, " +
                 std::to_string(checked.damaged) + " damaged";
      if (checked.duplicated > 0)
        verdict += ", " + std::to_string(checked.duplicated) + " stored more than once";
      if (checked.ambiguous > 0)
        verdict += ", " + std::to_string(checked.ambiguous) + " not one live file";
      verdict += ".";
    }
    std::printf("\n%s\n", verdict.c_str());
    if (!checked.too_old.empty()) std::printf("Too old: %s.\n", checked.too_old.c_str());
    // Flushed before the notes below, so that the buffered table comes out ahead of them when both
    // streams go to one place.
    std::fflush(stdout);
  }
  if (!checked.too_old.empty()) Note(archive.shown + ": " + checked.too_old);
  if (checked.complete) return checked.too_old.empty() ? 0 : kFoundProblem;
  for (const std::string& problem : checked.problems) {
    Note(archive.shown + ": " + problem);
  }
  return kFoundProblem;
}
