/*
 * Backs up ten files through an external archiver, one after another, and ends the process with a
 * status that tells whether all of them came through. RunArchive draws the screen frame, has every
 * item checked, then sends each through BackUpItem, which yields one Outcome per item. The message
 * tables, the refusals and the outcomes all share the index of kArchiveOrder, so a change of order
 * there must be made in each of them. The outcomes are then reduced to yes/no selections, from
 * which the event log record, the closing lines and the exit status are made.
 */
#include "app/archive_run.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/backup_items.h"
#include "app/event_log.h"
#include "app/failure_reasons.h"
#include "app/item_checks.h"
#include "app/line_run.h"
#include "app/run_values.h"
#include "console/console.h"
#include "system/error_stop.h"

namespace {

constexpr int kBlack = 0;
constexpr int kCyan = 3;
constexpr int kLightGrey = 7;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// Code page 437 numbers of the double-line box characters, turned into text by CharText when the
// frame is drawn.
constexpr int kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188;
constexpr int kVertical = 186, kHorizontal = 205;

// The caption is 63 characters and starts in column 3, so the date stamp begins in column 66. That
// leaves 12 columns before the right border in column 78; a longer stamp would be overwritten by
// it.
constexpr std::string_view kCaption =
    "       Files will be backed up using todays date as file name: ";

// In the archive run's order of the items.
const std::array<Message, 10> kCopyingMessages = {{
    {"         Now copying User file to back up directory ", kBackupDir},
    {"              Now copying User.inf file to backup directory"},
    {"               Now copying User.ibk file to backup directory"},
    {"                Now copying Cnames file to backup directory"},
    {"               Now copying Cnames.idx file to backup directory"},
    {"               Now copying Cnames.@@@ file to backup directory"},
    {"               Now copying Cnames.add file to backup directory"},
    {"               Now copying Dlpath.lst file to backup directory"},
    {"                 Now copying ", kPthBackupName, " file to backup directory"},
    {"             Now copying ", kDirListFile, " file to backup directory"},
}};

// The backup directory and the date stamp print next to each other as one path. The last entry
// names the list by its backup name, while the copying message above names the source file. The
// longest entries use five of the six pieces a Message holds; the rest stay empty.
const std::array<Message, 10> kArchivingMessages = {{
    {"             Now archiving User file to ", kBackupDir, kDateStamp},
    {"            Now archiving User.inf file to ", kBackupDir, kDateStamp},
    {"            Now archiving User.ibk file to ", kBackupDir, kDateStamp},
    {"              Now archiving Cnames file to ", kBackupDir, kDateStamp},
    {"             Now archiving Cnames.idx file to ", kBackupDir, kDateStamp},
    {"             Now archiving Cnames.@@@ file to ", kBackupDir, kDateStamp},
    {"             Now archiving Cnames.add file to ", kBackupDir, kDateStamp},
    {"                Now archiving Dlpath.lst file to ", kBackupDir, kDateStamp},
    {"                Now archiving ", kPthBackupName, " file to ", kBackupDir, kDateStamp},
    {"                Now archiving ", kDirListBackupName, " file to ", kBackupDir, kDateStamp},
}};

const std::array<Message, 10> kDeletingMessages = {{
    {"                 Deleting the backup ", kBackupDir, kUserBackupName},
    {"                Deleting the backup ", kBackupDir, kUserBackupName, ".inf"},
    {"                Deleting the backup ", kBackupDir, kUserBackupName, ".ibk "},
    {"                  Deleting the backup ", kBackupDir, kCnamesBackupName, " "},
    {"                  Deleting the backup ", kBackupDir, kCnamesBackupName, ".idx "},
    {"                 Deleting the backup ", kBackupDir, kCnamesBackupName, ".@@@ "},
    {"                 Deleting the backup ", kBackupDir, kCnamesBackupName, ".add "},
    {"                     Deleting the backup ", kBackupDir, kDlpathBackupName, " "},
    {"                     Deleting the backup ", kBackupDir, kPthBackupName, " "},
    {"                     Deleting the backup ", kBackupDir, kDirListBackupName, " "},
}};

// Shown in place of the steps that a failure leaves out.
constexpr std::string_view kCopyFailed = "               Copy failed, this file was not archived";
constexpr std::string_view kArchiveFailed =
    "            Archiving failed, copy kept in backup directory";
constexpr std::string_view kDeleteFailed =
    "              Delete failed, copy left in backup directory";

constexpr std::string_view kAllBackedUp = "                  All user files successfully backed up";
constexpr std::string_view kIncomplete = "                  Backup INCOMPLETE, these files failed:";
constexpr std::string_view kThanks = "                      Thanks for using this utility";
constexpr std::string_view kProduct = "                             A NORVEX product";

// kCopyLeft means the archive step worked but the loose copy is still there. The event log counts
// it as archived, while the closing lines and the exit status count it as a failure.
enum class Outcome { kArchived, kNotCopied, kNotArchived, kCopyLeft };
using Outcomes = std::array<Outcome, 10>;

// How the items are named in failure reports: the user and Cnames families
// share line 2 of the event log record, the other three line 3.
struct Family {
  // The range of the family in the archive order: the items first to first + count - 1.
  size_t first, count;
  // The name is followed by the parts that are selected; the other text replaces both when the
  // whole family is selected.
  std::string_view name, all;
  // Entry i belongs to item first + i. A family of three leaves the last entry empty, and count
  // keeps it from being read.
  std::array<std::string_view, 4> parts;
};
// Covers the indexes 0 to 2; the Cnames family continues with 3 to 6.
constexpr Family kUserFamily{0, 3, "User", "all User files", {"file", ".inf", ".ibk"}};
constexpr Family kCnamesFamily{
    3, 4, "Cnames", "all Cnames files", {"file", ".idx", ".@@@", ".add"}};
// Fixed report names, used whatever file names the configuration gives.
constexpr std::array<std::string_view, 3> kOtherItems = {"Dlpath", "main.pth", "Dir.lst"};
// The three user files and four Cnames files come first, so 3 + 4 = 7.
constexpr size_t kFirstOtherItem = 7;
constexpr std::string_view kNotArchived = "      Not archived: ";

void PrintCharacter(int code, size_t times = 1) {
  for (size_t i = 0; i < times; ++i) PrintText(CharText(code));
}

// Draws a box on rows 8 to 10 and a rule on row 20, then limits later output to the rows between
// them. The top edge and the left border take the colour already in force, as the first colour is
// set only after the caption. Cyan is left in force at the end.
void DrawFrame() {
  HoldOutput();
  MoveCursor(8, 2);
  PrintCharacter(kTopLeft);
  PrintCharacter(kHorizontal, 75);
  PrintCharacter(kTopRight);
  MoveCursor(9, 1);
  PrintText(" ");
  PrintCharacter(kVertical);
  PrintText(kCaption);
  SetColours(kWhite, kBlack);
  PrintLine(TheRunValues().DateStamp);
  SetColours(kCyan, kBlack);
  // Goes back to row 9, since PrintLine has ended the row after the date. The border therefore
  // stands in column 78 whatever the length of the stamp.
  MoveCursor(9, 78);
  PrintLine(CharText(kVertical));
  MoveCursor(10, 2);
  PrintLine(CharText(kBottomLeft));
  MoveCursor(10, 78);
  PrintLine(CharText(kBottomRight));
  MoveCursor(10, 3);
  PrintCharacter(kHorizontal, 75);
  MoveCursor(20, 1);
  PrintCharacter(kHorizontal, 78);
  // Must follow the drawing, which lies outside these rows.
  SetViewport(11, 19);
  ReleaseOutput();
}

// The message is composed only when it is shown, so the other output modes skip that work too.
void ShowProgress(const Board& board, const Message& message) {
  if (TheRunValues().Mode == OutputMode::Default) PrintLine(ComposeMessage(board, message));
}

// The caller passes the colour to go back to, as the one in force is not read here. Outside the
// default mode neither text nor colour changes.
void ShowFailure(std::string_view text, int colour_after) {
  if (TheRunValues().Mode != OutputMode::Default) return;
  SetColours(kLightRed, kBlack);
  PrintLine(text);
  SetColours(colour_after, kBlack);
}

// Copy, archive, delete.  A step whose predecessor failed is left out: the
// archive keeps what earlier runs put there, and the loose copy stays as
// the only fresh backup of its file.
// A refused item is shown as a copy that failed, without running its line.
Outcome BackUpItem(const Board& board, size_t index, bool refused) {
  // The same index picks the item and its three messages.
  const BackupItem& item = *kArchiveOrder[index];
  SetColours(kWhite, kBlack);
  ShowProgress(board, kCopyingMessages[index]);
  bool copied = false;
  if (!refused) {
    const LineRun copy = RunItemLine(CopyLine(board, item));
    // A zero status alone is not enough: the copy must also be found as a file, because the
    // archive step reads it from there.
    copied = copy.status == 0 && CopyExists(board, item);
    if (!copied) NoteCopyFailed(board, item, copy);
  }
  if (!copied) ShowFailure(kCopyFailed, kWhite);
  // Set even when the copy failed, so the colour sequence is the same for each item.
  SetColours(kCyan, kBlack);
  bool archived = false;
  if (copied) {
    ShowProgress(board, kArchivingMessages[index]);
    const LineRun archive = RunItemLine(ArchiveLine(board, item));
    // The archive step is judged by its status alone; the archive file itself is not looked at.
    archived = archive.status == 0;
    if (!archived) NoteArchiveFailed(board, item, archive);
    if (!archived) ShowFailure(kArchiveFailed, kCyan);
  }
  SetColours(kLightGrey, kBlack);
  // Both returns stand before the deletion, so a loose copy is deleted only after the archiver has
  // reported success.
  if (!copied) return Outcome::kNotCopied;
  if (!archived) return Outcome::kNotArchived;
  ShowProgress(board, kDeletingMessages[index]);
  const LineRun deletion = RunItemLine(DeleteLine(board, item));
  // The deletion is judged by whether the copy is gone, not by its status. The status goes only
  // into the note when the copy is still there.
  if (!CopyExists(board, item)) return Outcome::kArchived;
  NoteCopyLeft(board, item, deletion);
  ShowFailure(kDeleteFailed, kLightGrey);
  return Outcome::kCopyLeft;
}

using Selected = std::array<bool, 10>;

// Turns outcomes into one flag per item at the same index. The test is a plain function pointer,
// so a lambda passed here cannot capture anything.
Selected Where(const Outcomes& outcomes, bool (*pick)(Outcome)) {
  Selected selected{};
  for (size_t i = 0; i < outcomes.size(); ++i) selected[i] = pick(outcomes[i]);
  return selected;
}

// Puts the comma only between two entries: "Dlpath" and then "Dir.lst" give "Dlpath, Dir.lst", and
// an empty text leaves the list as it was.
void AppendList(std::string& list, std::string_view text) {
  if (text.empty()) return;
  if (!list.empty()) list += ", ";
  list += text;
}

// "User file .ibk", or "all User files", or nothing.
std::string FamilyText(const Family& family, const Selected& selected) {
  std::string parts;
  size_t count = 0;
  for (size_t i = 0; i < family.count; ++i) {
    if (!selected[family.first + i]) continue;
    // Each part brings its own leading blank, so the name can be joined to it directly. With user
    // items 0 and 2 selected the parts become " file .ibk", the count is 2 of 3, and the result is
    // "User file .ibk".
    parts += " ";
    parts += family.parts[i];
    ++count;
  }
  if (count == 0) return "";
  if (count == family.count) return std::string(family.all);
  return std::string(family.name) + parts;
}

// With all three user files and Cnames.idx selected this gives "all User files, Cnames .idx"; with
// none of the seven it is empty, which callers take as nothing to report.
std::string UserAndCnamesList(const Selected& selected) {
  std::string list;
  AppendList(list, FamilyText(kUserFamily, selected));
  AppendList(list, FamilyText(kCnamesFamily, selected));
  return list;
}

std::string OtherItemsList(const Selected& selected) {
  std::string list;
  for (size_t i = 0; i < kOtherItems.size(); ++i) {
    // Index 8 in the selection, for example, is entry 1 here, "main.pth".
    if (selected[kFirstOtherItem + i]) AppendList(list, kOtherItems[i]);
  }
  return list;
}

// A record line of the fixed width: the fixed text when nothing is missing.
std::string RecordLine(std::string_view all_archived, const std::string& missing) {
  // The fixed text goes back at its own length; only the composed line below is resized.
  if (missing.empty()) return std::string(all_archived);
  std::string line = std::string(kNotArchived) + missing;
  // Pads a short list with blanks and cuts a long one, so the record keeps its width however many
  // items are named.
  line.resize(kEventLogLineLength, ' ');
  return line;
}

// Tests no output mode itself, unlike the progress and failure lines. If only User.ibk has its
// copy left behind, the screen says INCOMPLETE and lists "User .ibk", although the event log
// record reports it as archived.
void PrintClosingLines(const Outcomes& outcomes) {
  HoldOutput();
  PrintLine("");
  PrintLine("");
  PrintLine("");
  const Selected failed = Where(outcomes, [](Outcome o) { return o != Outcome::kArchived; });
  const std::string user_and_cnames = UserAndCnamesList(failed);
  const std::string others = OtherItemsList(failed);
  if (user_and_cnames.empty() && others.empty()) {
    SetColours(kWhite, kBlack);
    PrintLine(kAllBackedUp);
  } else {
    SetColours(kLightRed, kBlack);
    PrintLine(kIncomplete);
    if (!user_and_cnames.empty()) PrintLine("      " + user_and_cnames);
    if (!others.empty()) PrintLine("      " + others);
  }
  SetColours(kLightGrey, kBlack);
  PrintLine("");
  PrintLine(kThanks);
  SetColours(kYellow, kBlack);
  PrintLine("");
  PrintLine(kProduct);
  SetColours(kWhite, kBlack);
  ReleaseOutput();
}

}  // namespace

void RunArchive(const Board& board) {
  DrawFrame();
  // All items are checked before the first line runs, so each refusal is known before a copy is
  // made.
  const ItemRefusals refused = CheckItems(board, kArchiveOrder);
  Outcomes outcomes{};
  for (size_t i = 0; i < kArchiveOrder.size(); ++i) {
    outcomes[i] = BackUpItem(board, i, refused[i]);
    // Separates the items but does not follow the last one, as the closing lines start with blank
    // lines of their own.
    if (i + 1 < kArchiveOrder.size()) PrintLine("");
  }
  // A copy left behind is not missing, because its file did reach the archive.
  const Selected missing = Where(
      outcomes, [](Outcome o) { return o == Outcome::kNotCopied || o == Outcome::kNotArchived; });
  // Before the log, whose own path may fall into the same trap.
  const Selected not_copied = Where(outcomes, [](Outcome o) { return o == Outcome::kNotCopied; });
  // Passes how many of the ten items were not copied, refused ones included, and the total.
  NoteHintsAfterItems(board, std::count(not_copied.begin(), not_copied.end(), true),
                      not_copied.size());
  AppendEventLogRecord(board.config.EventLog,
                       RecordLine(kUserAndCnamesArchivedLine, UserAndCnamesList(missing)),
                       RecordLine(kDlpathDirPthArchivedLine, OtherItemsList(missing)));
  PrintClosingLines(outcomes);
  // One item with another outcome than kArchived is enough for status 1.
  bool all_archived = true;
  for (Outcome outcome : outcomes) all_archived = all_archived && outcome == Outcome::kArchived;
  EndRun(all_archived ? 0 : 1);
}
