/*
 * Backs up a board without an archiver: it frames the screen, checks the whole list of items in
 * one pass, then copies them one at a time and prints an outcome line for each. The loop index
 * ties together the items, their refusals and their messages, so those three must keep the same
 * order and length. A failure does not end the loop; failures are counted and settle the exit
 * status at the end.
 */
#include "app/copy_only_run.h"

#include <array>
#include <string>
#include <string_view>

#include "app/backup_items.h"
#include "app/failure_reasons.h"
#include "app/item_checks.h"
#include "app/line_run.h"
#include "app/run_values.h"
#include "app/text_value.h"
#include "console/console.h"
#include "system/error_stop.h"

namespace {

constexpr int kBlack = 0;
constexpr int kLightRed = 12;

constexpr std::string_view kSeparator =
    "=============================================================================";
constexpr std::string_view kIndent = "                    ";

// In the copy-only run's order of the items.
const std::array<Message, 10> kCopiedMessages = {{
    {"      Copied user file to backup ", kUserFile, " to ", kBackupDir, kUserBackupName, " "},
    {"      Copied user file .inf to backup ", kBackupDir, kUserBackupName, ".inf"},
    {"      Copied user file .ibk to backup"},
    {"      Copied Cnames file to backup "},
    {"      Copied Cnames.@@@ file to backup "},
    {"      Copied Cnames.add file to backup "},
    {"      Copied Cnames.idx file to backup "},
    {"      Copied main board Dlpath.lst file to backup "},
    {"      Copied main board pth file to backup ", kBackupDir, kPthBackupName},
    {"      Copied Directory list (DIR.LST) file to backup ", kBackupDir, kDirListBackupName},
}};

// Followed by the path of the host's file that was not copied.
constexpr std::string_view kNotCopied = "      NOT copied: ";

}  // namespace

void RunCopyOnly(const Board& board) {
  HoldOutput();
  MoveCursor(11, 1);
  PrintLine(kSeparator);
  SetViewport(12, 22);
  MoveCursor(13, 22);
  SetColours(kLightRed, kBlack);
  PrintLine("");
  PrintLine("");
  ReleaseOutput();
  const ItemRefusals refused = CheckItems(board, kCopyOnlyOrder);
  size_t copies_failed = 0;
  for (size_t i = 0; i < kCopyOnlyOrder.size(); ++i) {
    const BackupItem& item = *kCopyOnlyOrder[i];
    PrintText(kIndent);
    bool copied = false;
    // A refused item runs no command and leaves copied false, so it gets the NOT copied line and
    // counts as failed.
    if (!refused[i]) {
      const LineRun copy = RunItemLine(CopyOnlyLine(board, item));
      // Status 0 alone is not enough: the copy must also exist, which is looked up only after the
      // command succeeded.
      copied = copy.status == 0 && CopyExists(board, item);
      if (!copied) NoteCopyFailed(board, item, copy);
    }
    PrintLine(copied ? ComposeMessage(board, kCopiedMessages[i])
                     : Concat({kNotCopied, SourcePathOf(board, item)}));
    if (!copied) ++copies_failed;
  }
  PrintLine("");
  NoteHintsAfterItems(board, copies_failed, kCopyOnlyOrder.size());
  // One failed item is enough for exit status 1, however many were copied.
  EndRun(copies_failed == 0 ? 0 : 1);
}
