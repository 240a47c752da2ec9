#include "app/backup_items.h"

#include <sys/stat.h>

#include "app/text_value.h"
#include "system/dos_path.h"

namespace {

using C = Configuration;

// Each tail is exact: where a blank stands, and where none does, differs
// from item to item.
constexpr BackupItem kUserFileItem{&C::UserFile, " ", &C::UserBackupName, "", "", "", "", ""};
constexpr BackupItem kUserInfItem{
    &C::UserFile, ".inf ", &C::UserBackupName, ".inf ", ".inf", ".inf", ".inf", ".inf"};
constexpr BackupItem kUserIbkItem{
    &C::UserFile, ".ibk ", &C::UserBackupName, ".ibk ", ".ibk", ".ibk", ".ibk", ".ibk"};
constexpr BackupItem kCnamesItem{&C::CnamesFile, " ", &C::CnamesBackupName, " ", " ", "", "", ""};
constexpr BackupItem kCnamesIdxItem{
    &C::CnamesFile, ".idx ", &C::CnamesBackupName, ".idx", ".idx ", ".idx ", ".idx", ".idx"};
constexpr BackupItem kCnamesAtAtAtItem{
    &C::CnamesFile, ".@@@ ", &C::CnamesBackupName, ".@@@", ".@@@ ", ".@@@ ", ".@@@", ".@@@"};
constexpr BackupItem kCnamesAddItem{
    &C::CnamesFile, ".add ", &C::CnamesBackupName, ".add ", ".add ", ".add", ".add", ".add"};
constexpr BackupItem kDlpathItem{&C::DlpathFile, " ", &C::DlpathBackupName, " ", " ", " ", " ", ""};
constexpr BackupItem kPthItem{&C::PthFile, " ", &C::PthBackupName, " ", " ", " ", " ", ""};
constexpr BackupItem kDirListItem{
    &C::DirListFile, " ", &C::DirListBackupName, " ", " ", " ", " ", ""};

const std::string& SourceOf(const BackupItem& item) {
  return Run().config.*item.Source;
}
const std::string& BackupNameOf(const BackupItem& item) {
  return Run().config.*item.BackupName;
}

}  // namespace

const std::array<const BackupItem*, 10> kArchiveOrder = {
    &kUserFileItem,     &kUserInfItem,   &kUserIbkItem, &kCnamesItem, &kCnamesIdxItem,
    &kCnamesAtAtAtItem, &kCnamesAddItem, &kDlpathItem,  &kPthItem,    &kDirListItem};
const std::array<const BackupItem*, 10> kCopyOnlyOrder = {
    &kUserFileItem,  &kUserInfItem,   &kUserIbkItem, &kCnamesItem, &kCnamesAtAtAtItem,
    &kCnamesAddItem, &kCnamesIdxItem, &kDlpathItem,  &kPthItem,    &kDirListItem};

std::string CopyLine(const BackupItem& item) {
  const RunValues& run = Run();
  return Concat({"dupekit ", SourceOf(item), item.SourcePiece, run.config.BackupDir,
                 BackupNameOf(item), item.CopyTail, run.Redirect});
}

std::string ArchiveLine(const BackupItem& item) {
  const RunValues& run = Run();
  return Concat({run.ArchiveCommand, run.config.BackupDir, BackupNameOf(item), item.ArchiveTail,
                 run.Redirect});
}

std::string DeleteLine(const BackupItem& item) {
  const RunValues& run = Run();
  return Concat({"del ", run.config.BackupDir, BackupNameOf(item), item.DeleteTail, run.Redirect});
}

std::string CopyOnlyLine(const BackupItem& item) {
  const RunValues& run = Run();
  return Concat({"       dupekit ", SourceOf(item), item.SourcePiece, run.config.BackupDir,
                 BackupNameOf(item), item.CopyOnlyTail, run.Redirect});
}

std::string SourcePathOf(const BackupItem& item) {
  return Concat({SourceOf(item), item.Suffix});
}

std::string CopyPathOf(const BackupItem& item) {
  return Concat({Run().config.BackupDir, BackupNameOf(item), item.Suffix});
}

bool CopyExists(const BackupItem& item) {
  const std::string path = HostPathOf(CopyPathOf(item));
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string ComposeMessage(const Message& message) {
  std::string text;
  for (const MessagePiece& piece : message) {
    AppendText(text, piece.value != nullptr ? std::string_view(piece.value(Run())) : piece.text);
  }
  return text;
}
