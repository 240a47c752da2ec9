#include "app/backup_dir_lock.h"

#include <string>

#include "app/board_stop.h"
#include "host/file_locks.h"
#include "system/failure_notes.h"

namespace {

// Another run holds it for all its items: as long as a whole run takes.
constexpr int kWaitSeconds = 600;

void NoteWaiting(const std::string& note) {
  AddFailureNote(note);
}

}  // namespace

BoardError HoldBackupDirectoryWithin(Board& board, int default_seconds,
                                     void (*note_waiting)(const std::string& note)) {
  if (OpenBackupDirectory(board)) return {};
  return HoldBackupDirectory(board, default_seconds, note_waiting);
}

void HoldBackupDirectoryForRun(Board& board) {
  BoardError error = HoldBackupDirectoryWithin(board, kWaitSeconds, NoteWaiting);
  if (board.backup_fd < 0) return;  // left to the lines, which fail on it
  if (error) {
    error.reason += "; nothing backed up";
    StopForBoardError(error);
  }
  ShareDirectoryLock(board.backup_fd);
}
