#include "app/backup_dir_lock.h"

#include <string>

#include "app/run_values.h"
#include "system/dos_path.h"
#include "system/error_stop.h"
#include "system/failure_notes.h"
#include "system/file_locks.h"
#include "system/host_files.h"

namespace {

// Another run holds it for all its items: as long as a whole run takes.
constexpr int kWaitSeconds = 600;

}  // namespace

void HoldBackupDirectory() {
  const std::string& backup_dir = Run().config.BackupDir;
  const std::string host = HostPathOf(backup_dir);
  if (host.empty()) return;
  // Held open to the end: the lock lasts as long as the descriptor.
  const int directory = OpenDirectory(host);
  if (directory < 0) return;
  const std::string named = "backup directory " + backup_dir + " (" + host + ")";
  if (!TryLockDirectory(directory)) {
    const int seconds = LockWaitSeconds(kWaitSeconds);
    AddFailureNote(named + " is in use by another run; waiting up to " + std::to_string(seconds) +
                   " seconds");
    if (!LockDirectoryWithin(directory, seconds)) {
      AddFailureNote(named + " was still in use after " + std::to_string(seconds) +
                     " seconds; nothing backed up");
      StopWithError(kPermissionDenied);
    }
  }
  ShareDirectoryLock(directory);
}
