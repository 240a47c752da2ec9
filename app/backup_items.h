// The ten files every run backs up, and the command lines that copy,
// archive and delete each of them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/run_values.h"
#include "board/board.h"

// The line tails of one of the board's ten files.
struct BackupItem {
  const BoardItem* File;
  std::string_view SourcePiece;   // follows Source in a copy line
  std::string_view CopyTail;      // follow BackupDir + BackupName in
  std::string_view ArchiveTail;   // the archive run's copy line, the
  std::string_view DeleteTail;    // archive line, the delete line and
  std::string_view CopyOnlyTail;  // the copy-only run's copy line
};

// The archive run's order; the copy-only run takes CNAMES .idx after .add.
extern const std::array<const BackupItem*, 10> kArchiveOrder;
extern const std::array<const BackupItem*, 10> kCopyOnlyOrder;

// The lines, from the board, the item and the run's values.
std::string CopyLine(const Board& board, const BackupItem& item);
std::string ArchiveLine(const Board& board, const BackupItem& item);
std::string DeleteLine(const Board& board, const BackupItem& item);
std::string CopyOnlyLine(const Board& board, const BackupItem& item);

// The DOS paths of the host's file, Source + Suffix, and of its copy,
// BackupDir + BackupName + Suffix.
std::string SourcePathOf(const Board& board, const BackupItem& item);
std::string CopyPathOf(const Board& board, const BackupItem& item);
// True when the copy is there as a file after a command ran.
bool CopyExists(const Board& board, const BackupItem& item);

// A message shown beside the items: fixed texts and run values in turn.
using RunValueOf = const std::string& (*)(const Board&, const RunValues&);
struct MessagePiece {
  constexpr MessagePiece() = default;
  constexpr MessagePiece(const char* fixed) : text(fixed) {}
  constexpr MessagePiece(RunValueOf run_value) : value(run_value) {}
  std::string_view text;
  RunValueOf value = nullptr;
};
using Message = std::array<MessagePiece, 6>;
std::string ComposeMessage(const Board& board, const Message& message);

// The run values that messages name.
inline constexpr RunValueOf kBackupDir =
    [](const Board& board, const RunValues&) -> const std::string& { return board.backup_dir; };
inline constexpr RunValueOf kDateStamp =
    [](const Board&, const RunValues& run) -> const std::string& { return run.DateStamp; };
inline constexpr RunValueOf kUserFile = [](const Board& board,
                                           const RunValues&) -> const std::string& {
  return board.config.UserFile;
};
inline constexpr RunValueOf kUserBackupName = [](const Board& board,
                                                 const RunValues&) -> const std::string& {
  return board.config.UserBackupName;
};
inline constexpr RunValueOf kCnamesBackupName = [](const Board& board,
                                                   const RunValues&) -> const std::string& {
  return board.config.CnamesBackupName;
};
inline constexpr RunValueOf kDlpathBackupName = [](const Board& board,
                                                   const RunValues&) -> const std::string& {
  return board.config.DlpathBackupName;
};
inline constexpr RunValueOf kPthBackupName = [](const Board& board,
                                                const RunValues&) -> const std::string& {
  return board.config.PthBackupName;
};
inline constexpr RunValueOf kDirListFile = [](const Board& board,
                                              const RunValues&) -> const std::string& {
  return board.config.DirListFile;
};
inline constexpr RunValueOf kDirListBackupName = [](const Board& board,
                                                    const RunValues&) -> const std::string& {
  return board.config.DirListBackupName;
};
