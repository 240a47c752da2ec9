/*
 * Turns the configuration's entries into the paths and names a backup run works with, and opens
 * and locks the backup directory. LoadBoard fills a Board in one pass: it takes on the board's
 * owner, reads the entries, then derives the archiver, the backup directory's spellings and a
 * BoardFile for each item. OpenBackupDirectory needs the backup_path this leaves, and
 * HoldBackupDirectory needs the backup_fd that opening leaves. A default BoardError means success.
 */
#include "board/board.h"

#include <errno.h>
#include <string.h>

#include "board/config_file.h"
#include "host/dos_path.h"
#include "host/file_locks.h"
#include "host/host_errors.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/run_time_errors.h"

namespace {

struct ArchiverWord {
  const char* word;
  Archiver archiver;
  const char* extension;
};

// As the backup run knows them: in capitals only.
constexpr std::array kArchiverWords = {
    ArchiverWord{"ZIP", Archiver::kZip, ".ZIP"},
    ArchiverWord{"ARJ", Archiver::kArj, ".ARJ"},
    ArchiverWord{"PAK", Archiver::kPak, ".PAK"},
    ArchiverWord{"NONE", Archiver::kNone, ""},
};

}  // namespace

const char* WordOf(Archiver archiver) {
  for (const ArchiverWord& row : kArchiverWords) {
    if (row.archiver == archiver) return row.word;
  }
  return "";
}

const char* ExtensionOf(Archiver archiver) {
  // kNone and kUnknown both give an empty string, the first from its row and the second by
  // matching none, so the result cannot tell them apart.
  for (const ArchiverWord& row : kArchiverWords) {
    if (row.archiver == archiver) return row.extension;
  }
  return "";
}

std::string NormalisedBackupDir(std::string_view backup_dir) {
  if (!backup_dir.empty() && backup_dir.back() == '\\') return std::string(backup_dir);
  return std::string(backup_dir) + "\\";
}

std::string LivePathOf(const BoardItem& item, const Configuration& config) {
  return config.*item.Source + std::string(item.Suffix);
}

std::string CopyPathOf(const BoardItem& item, const Board& board) {
  return board.backup_dir + board.config.*item.BackupName + std::string(item.Suffix);
}

std::string BoardDirectoryOf(const std::string& config_path) {
  return config_path.empty() ? "." : DirectoryOf(config_path);
}

BoardError LoadBoard(const std::string& config_path, Board& board) {
  // Clears what an earlier load left; the archiver stays kUnknown and the extension empty unless a
  // row matches below.
  board = Board{};
  board.board_dir = BoardDirectoryOf(config_path);
  // Must come before the read, so that the configuration is already opened as the board's owner.
  if (BoardError error = TakeOnBoardOwner(board.board_dir)) return error;
  if (BoardError error = ReadConfiguration(config_path, board.config)) return error;
  const Configuration& config = board.config;
  for (const ArchiverWord& row : kArchiverWords) {
    if (config.Archiver == row.word) {
      board.archiver = row.archiver;
      board.extension = row.extension;
    }
  }
  board.backup_dir = NormalisedBackupDir(config.BackupDir);
  board.backup_path = HostPathOf(board.backup_dir);
  board.backup_shown = board.backup_dir + " (" +
                       (board.backup_path.empty() ? "no host path" : board.backup_path) + ")";
  for (const BoardItem* item : kBoardItems) {
    BoardFile file;
    // CopyPathOf starts from backup_dir, so that must be set by now. With BackupDir C:\bak, the
    // copy's name UBAK and the suffix .inf, the path is C:\bak\UBAK.inf, copy_spelled is UBAK.inf
    // and name is UBAK.INF.
    file.copy_spelled = LastPartOf(CopyPathOf(*item, board));
    file.name = DosNameOf(file.copy_spelled);
    file.live_shown = LivePathOf(*item, config);
    const HostPath live = HostPathFor(file.live_shown);
    file.live_path = live.path;
    file.live_ambiguity = live.ambiguity;
    board.files.push_back(file);
  }
  return {};
}

BoardError OpenBackupDirectory(Board& board) {
  if (board.backup_path.empty()) {
    return ErrorOf(kPathNotFound,
                   "cannot open the backup directory " + board.backup_shown + ": does not exist");
  }
  board.backup_fd = OpenDirectory(board.backup_path);
  if (board.backup_fd >= 0) return {};
  // Saved at once, since the calls that build the message may change errno.
  const int error = errno;
  return ErrorOf(OpenForReadingError(error, board.backup_path),
                 "cannot open the backup directory " + board.backup_shown + ": " + strerror(error));
}

BoardError HoldBackupDirectory(const Board& board, int default_seconds,
                               void (*note_waiting)(const std::string& note)) {
  // A free lock is taken here, without a note or a wait.
  if (TryLockDirectory(board.backup_fd)) return {};
  const std::string named = "backup directory " + board.backup_shown;
  const int seconds = LockWaitSeconds(default_seconds);
  note_waiting(named + " is in use by another run; waiting up to " + std::to_string(seconds) +
               " seconds");
  if (LockDirectoryWithin(board.backup_fd, seconds)) return {};
  return ErrorOf(kPermissionDenied,
                 named + " was still in use after " + std::to_string(seconds) + " seconds");
}
