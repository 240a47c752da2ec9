#include "app/backup_dir_lock.h"

#include <string>

#include "app/board_stop.h"
#include "system/failure_notes.h"
#include "system/file_locks.h"

namespace {

// Another run holds it for all its items: as long as a whole run takes.
constexpr int kWaitSeconds = 600;

void NoteWaiting(const std::string& note) {
  AddFailureNote(note);
}

}  // namespace

void HoldBackupDirectoryForRun(Board& board) {
  if (OpenBackupDirectory(board)) return;
  BoardError error = HoldBackupDirectory(board, kWaitSeconds, NoteWaiting);
  if (error) {
    error.reason += "; nothing backed up";
    StopForBoardError(error);
  }
  ShareDirectoryLock(board.backup_fd);
}
