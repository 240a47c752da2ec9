// The ten files every run backs up, and the command lines that copy,
// archive and delete each of them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/run_values.h"

struct BackupItem {
  std::string Configuration::*Source;      // the host's file, without Suffix
  std::string_view SourcePiece;            // follows Source in a copy line
  std::string Configuration::*BackupName;  // the copy's name inside BackupDir
  std::string_view CopyTail;               // follow BackupDir + BackupName in
  std::string_view ArchiveTail;            // the archive run's copy line, the
  std::string_view DeleteTail;             // archive line, the delete line and
  std::string_view CopyOnlyTail;           // the copy-only run's copy line
  std::string_view Suffix;                 // the companion's extension, or ""
};

// The archive run's order; the copy-only run takes CNAMES .idx after .add.
extern const std::array<const BackupItem*, 10> kArchiveOrder;
extern const std::array<const BackupItem*, 10> kCopyOnlyOrder;

// The lines, from the item and the run's values.
std::string CopyLine(const BackupItem& item);
std::string ArchiveLine(const BackupItem& item);
std::string DeleteLine(const BackupItem& item);
std::string CopyOnlyLine(const BackupItem& item);

// The DOS paths of the host's file, Source + Suffix, and of its copy,
// BackupDir + BackupName + Suffix.
std::string SourcePathOf(const BackupItem& item);
std::string CopyPathOf(const BackupItem& item);
// True when the copy is there as a file after a command ran.
bool CopyExists(const BackupItem& item);

// A message shown beside the items: fixed texts and run values in turn.
using RunValueOf = const std::string& (*)(const RunValues&);
struct MessagePiece {
  constexpr MessagePiece() = default;
  constexpr MessagePiece(const char* fixed) : text(fixed) {}
  constexpr MessagePiece(RunValueOf run_value) : value(run_value) {}
  std::string_view text;
  RunValueOf value = nullptr;
};
using Message = std::array<MessagePiece, 6>;
std::string ComposeMessage(const Message& message);

// The run values that messages name.
inline constexpr RunValueOf kBackupDir = [](const RunValues& run) -> const std::string& {
  return run.config.BackupDir;
};
inline constexpr RunValueOf kDateStamp = [](const RunValues& run) -> const std::string& {
  return run.DateStamp;
};
inline constexpr RunValueOf kUserFile = [](const RunValues& run) -> const std::string& {
  return run.config.UserFile;
};
inline constexpr RunValueOf kUserBackupName = [](const RunValues& run) -> const std::string& {
  return run.config.UserBackupName;
};
inline constexpr RunValueOf kCnamesBackupName = [](const RunValues& run) -> const std::string& {
  return run.config.CnamesBackupName;
};
inline constexpr RunValueOf kDlpathBackupName = [](const RunValues& run) -> const std::string& {
  return run.config.DlpathBackupName;
};
inline constexpr RunValueOf kPthBackupName = [](const RunValues& run) -> const std::string& {
  return run.config.PthBackupName;
};
inline constexpr RunValueOf kDirListFile = [](const RunValues& run) -> const std::string& {
  return run.config.DirListFile;
};
inline constexpr RunValueOf kDirListBackupName = [](const RunValues& run) -> const std::string& {
  return run.config.DirListBackupName;
};
