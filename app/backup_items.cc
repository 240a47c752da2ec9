/*
 * Joins the command lines that copy, archive and delete the board's ten files, and the DOS paths
 * of each file and its copy. A line is made of a fixed verb, names from the configuration, the
 * item's own tail and the redirect in TheRunValues(), so the run values must be filled before a
 * line is built. The order arrays hand callers the items one by one, and CopyExists looks on the
 * host for the copy.
 */
#include "app/backup_items.h"

#include <sys/stat.h>

#include "app/text_value.h"
#include "host/dos_path.h"

namespace {

// Each tail is exact: where a blank stands, and where none does, differs
// from item to item.
constexpr BackupItem kUserFileItem{&kUsers, " ", "", "", "", ""};
constexpr BackupItem kUserInfItem{&kUsersInf, ".inf ", ".inf ", ".inf", ".inf", ".inf"};
constexpr BackupItem kUserIbkItem{&kUsersIbk, ".ibk ", ".ibk ", ".ibk", ".ibk", ".ibk"};
constexpr BackupItem kCnamesItem{&kCnames, " ", " ", " ", "", ""};
constexpr BackupItem kCnamesIdxItem{&kCnamesIdx, ".idx ", ".idx", ".idx ", ".idx ", ".idx"};
constexpr BackupItem kCnamesAtAtAtItem{&kCnamesAtAtAt, ".@@@ ", ".@@@", ".@@@ ", ".@@@ ", ".@@@"};
constexpr BackupItem kCnamesAddItem{&kCnamesAdd, ".add ", ".add ", ".add ", ".add", ".add"};
constexpr BackupItem kDlpathItem{&kDlpath, " ", " ", " ", " ", " "};
constexpr BackupItem kPthItem{&kPth, " ", " ", " ", " ", " "};
constexpr BackupItem kDirListItem{&kDirList, " ", " ", " ", " ", " "};

const std::string& SourceOf(const Board& board, const BackupItem& item) {
  return board.config.*item.File->Source;
}
const std::string& BackupNameOf(const Board& board, const BackupItem& item) {
  return board.config.*item.File->BackupName;
}

}  // namespace

const std::array<const BackupItem*, 10> kArchiveOrder = {
    &kUserFileItem,     &kUserInfItem,   &kUserIbkItem, &kCnamesItem, &kCnamesIdxItem,
    &kCnamesAtAtAtItem, &kCnamesAddItem, &kDlpathItem,  &kPthItem,    &kDirListItem};
const std::array<const BackupItem*, 10> kCopyOnlyOrder = {
    &kUserFileItem,  &kUserInfItem,   &kUserIbkItem, &kCnamesItem, &kCnamesAtAtAtItem,
    &kCnamesAddItem, &kCnamesIdxItem, &kDlpathItem,  &kPthItem,    &kDirListItem};

// No separator is put between backup_dir and the name, so backup_dir brings its own. With Source
// C:\PCB\CNAMES, directory D:\BK\, backup name CNAMES and redirect " > NUL", the .idx item gives
// "dupekit C:\PCB\CNAMES.idx D:\BK\CNAMES.idx > NUL".
std::string CopyLine(const Board& board, const BackupItem& item) {
  return Concat({"dupekit ", SourceOf(board, item), item.SourcePiece, board.backup_dir,
                 BackupNameOf(board, item), item.CopyTail, TheRunValues().Redirect});
}

// ArchiveCommand already ends in a blank after the archive's name, so the path follows it
// directly.
std::string ArchiveLine(const Board& board, const BackupItem& item) {
  const RunValues& run = TheRunValues();
  return Concat({run.ArchiveCommand, board.backup_dir, BackupNameOf(board, item), item.ArchiveTail,
                 run.Redirect});
}

// Names the copy under backup_dir, not Source: the host's own file must survive the run.
std::string DeleteLine(const Board& board, const BackupItem& item) {
  return Concat({"del ", board.backup_dir, BackupNameOf(board, item), item.DeleteTail,
                 TheRunValues().Redirect});
}

std::string CopyOnlyLine(const Board& board, const BackupItem& item) {
  return Concat({"       dupekit ", SourceOf(board, item), item.SourcePiece, board.backup_dir,
                 BackupNameOf(board, item), item.CopyOnlyTail, TheRunValues().Redirect});
}

std::string SourcePathOf(const Board& board, const BackupItem& item) {
  return Concat({SourceOf(board, item), item.File->Suffix});
}

std::string CopyPathOf(const Board& board, const BackupItem& item) {
  return Concat({board.backup_dir, BackupNameOf(board, item), item.File->Suffix});
}

bool CopyExists(const Board& board, const BackupItem& item) {
  const std::string path = HostPathOf(CopyPathOf(board, item));
  struct stat status {};
  // stat follows links, so a link to a regular file counts as a copy; a directory or device does
  // not.
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string ComposeMessage(const Board& board, const Message& message) {
  std::string text;
  for (const MessagePiece& piece : message) {
    // A run value wins over fixed text; unused pieces of the six have neither and add nothing.
    AppendText(text, piece.value != nullptr ? std::string_view(piece.value(board, TheRunValues()))
                                            : piece.text);
  }
  return text;
}
