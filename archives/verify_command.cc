// verify: the archive's own test, the ten members, and each member against
// the board's live file.
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "archives/backup_facts.h"
#include "archives/board.h"
#include "archives/commands.h"
#include "archives/live_files.h"
#include "archives/open_backup.h"
#include "archives/output.h"
#include "archives/unpack.h"
#include "platform/common/tool.h"
#include "system/dos_path.h"
#include "system/host_files.h"
#include "system/shown_text.h"

namespace {

// The names under which the archive stores what DOS sees as one name.
std::vector<std::string> StoredUnder(const Unpacked& unpacked, const std::string& dos_name) {
  // An archive may hold one name twice or several spellings that DOS takes for one. Each matching
  // entry is listed, repeats included, so a size above 1 tells the caller that the member is
  // ambiguous.
  std::vector<std::string> names;
  for (const MemberFound& member : unpacked.members) {
    if (SameDosName(member.name, dos_name) || DosNameOf(member.name) == dos_name)
      names.push_back(member.name);
  }
  return names;
}

// One line of the table. The member name and live_shown go through ShownText when printed; the two
// columns between them hold texts made here or by AgainstLiveFile.
struct Row {
  std::string member, in_archive, live, live_shown;
};

void PrintTable(const OpenedArchive& archive, const std::vector<Row>& rows) {
  std::string text = ShownText(archive.shown);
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
  // A time of 0 stands for no known date. It gives a reason, so an archive that cannot be dated
  // fails --max-age instead of passing it.
  if (written == 0) return "there is nothing written to date";
  const time_t age = time(nullptr) - written;
  // The limit itself still passes: with 24 hours, an age of 86400 seconds is accepted and 86401 is
  // too old.
  if (age <= static_cast<time_t>(hours) * 3600) return "";
  return "written " + AgeText(age) + " ago (" + LocalTimeText(written) + "), more than the " +
         std::to_string(hours) + " hours of --max-age";
}

}  // namespace

// Returns 0 when the archive is whole and complete and not too old, otherwise kFoundProblem. With
// quiet set, the table and the verdict are left out, but the problems still go to Note.
int VerifyArchive(const Board& board, std::optional<ArchiveDate> date, bool quiet,
                  std::optional<long> max_age_hours) {
  const OpenedArchive archive = OpenBackupOf(board, date, "not verified");
  const int scratch = OpenScratchDirectory();
  Unpacked unpacked = Unpack(board, archive, scratch);
  const std::string too_old = max_age_hours ? TooOld(board, archive, unpacked, *max_age_hours) : "";

  std::vector<Row> rows;
  std::vector<std::string> problems;
  int missing = 0, damaged = 0, ambiguous = 0, duplicated = 0;
  for (const BoardFile& expected : board.files) {
    const MemberFound* found = FindMember(unpacked, expected.name);
    Row row{expected.name, "intact", "-", expected.live_shown};
    const std::vector<std::string> stored = StoredUnder(unpacked, expected.name);
    // The first case that fits decides, so an expected file adds to at most one of the four
    // counters. Storage under several names comes first, because FindMember yields just one of
    // them and its state would hide the others.
    if (stored.size() > 1) {
      // Which of them an unpack keeps is the unpacker's choice.
      row.in_archive = "STORED " + std::to_string(stored.size()) + " TIMES";
      ++duplicated;
      problems.push_back(expected.name + " is stored " + std::to_string(stored.size()) +
                         " times: " + ListedNames(stored));
    } else if (found == nullptr) {
      row.in_archive = "MISSING";
      ++missing;
      problems.push_back(expected.name + " is missing");
    } else if (!found->intact) {
      row.in_archive = "DAMAGED";
      ++damaged;
      problems.push_back(expected.name + " is damaged: " + found->problem);
    } else if (!expected.live_ambiguity.empty()) {
      // Which file would be restored is not one file: never "same".
      row.live = "MORE THAN ONE";
      ++ambiguous;
      problems.push_back(expected.name + ": the live file " + expected.live_shown +
                         " is not one file: " + expected.live_ambiguity);
    } else {
      // The unpacked copy is looked up by the name the archive stores, which may be spelled
      // differently from expected.name.
      row.live = AgainstLiveFile(unpacked.members_dir, found->name, expected.live_path);
    }
    rows.push_back(row);
  }
  // Second pass, for members that match no expected file. An intact one gets a row but is no
  // problem, so an extra file alone does not make the archive incomplete.
  for (const MemberFound& member : unpacked.members) {
    bool expected = false;
    for (const BoardFile& wanted : board.files)
      expected = expected || SameDosName(wanted.name, member.name);
    if (!expected)
      rows.push_back({member.name, member.intact ? "not expected" : "DAMAGED", "-", ""});
    if (!expected && !member.intact)
      problems.push_back(member.name + " is damaged: " + member.problem);
  }
  // The comparisons above read from members_dir, so the unpacked files must last until the rows
  // are done. Below this point just whole and why_not are used.
  EndUnpacked(unpacked);
  close(scratch);

  const bool complete =
      unpacked.whole && missing == 0 && damaged == 0 && ambiguous == 0 && duplicated == 0;
  if (!quiet) {
    PrintTable(archive, rows);
    std::string verdict;
    if (complete) {
      verdict = "Whole and complete: every member read back with its CRC right, all ten there.";
    } else {
      verdict = "NOT whole and complete: ";
      if (!unpacked.whole) verdict += "its test failed; ";
      verdict +=
          std::to_string(missing) + " of the ten missing, " + std::to_string(damaged) + " damaged";
      if (duplicated > 0) verdict += ", " + std::to_string(duplicated) + " stored more than once";
      if (ambiguous > 0) verdict += ", " + std::to_string(ambiguous) + " not one live file";
      verdict += ".";
    }
    std::printf("\n%s\n", verdict.c_str());
    if (!too_old.empty()) std::printf("Too old: %s.\n", too_old.c_str());
    std::fflush(stdout);
  }
  if (!too_old.empty()) Note(archive.shown + ": " + too_old);
  // A complete archive that is too old still counts as a problem; its reason has been noted just
  // above.
  if (complete) return too_old.empty() ? 0 : kFoundProblem;
  // The members' problems say why the test failed, when it was one of them.
  bool damage_said = false;
  // The search relies on the exact words " is damaged: " put into problems above; if the wording
  // changes there, it must change here, or the general test failure is reported on top of the
  // member's own.
  for (const std::string& problem : problems)
    damage_said = damage_said || problem.find(" is damaged: ") != std::string::npos;
  if (!unpacked.whole && !damage_said)
    problems.insert(problems.begin(), "its test failed: " + unpacked.why_not);
  for (const std::string& problem : problems) {
    Note(archive.shown + ": " + problem);
  }
  return kFoundProblem;
}
