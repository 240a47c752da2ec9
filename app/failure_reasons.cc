/*
 * Turns a failed copy, archive or delete line into one failure note, after the line has run. The
 * tools' own reasons in run.errors come first; only when those are empty is the host asked about
 * paths and permissions, and the exit status is the last resort. These looks change nothing on the
 * host, but they show its state after the line ended, not while it ran. Once the items are done,
 * the count of failed copies decides whether a hint about an unmapped drive or a missing backup
 * directory is added.
 */
#include "app/failure_reasons.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/run_values.h"
#include "board/drive_hint.h"
#include "host/dos_path.h"
#include "host/path_rules.h"
#include "system/error_stop.h"
#include "system/failure_notes.h"

namespace {

// The interpreter's status for a command it did not find.
constexpr int kCommandNotFound = 127;

// An unmapped drive gets its own wording because it names DOSDRIVES, the setting to change; other
// errors use the error stop's message.
std::string WhyNoHostPath(int error) {
  if (error == kDeviceUnavailable) return "no host path: a drive that DOSDRIVES does not map";
  return "no host path: " + std::string(ErrorMessage(error));
}

// A foreign command's own words on the screen are all there is of its
// reason: they are quoted after its status.
std::string StatusText(const char* line, const LineRun& run) {
  std::string text;
  if (run.status == 0) {
    text = std::string("the ") + line + " line ended without an error";
  } else if (run.status == kCommandNotFound) {
    text = std::string("the ") + line + " line's command was not found";
  } else {
    text =
        std::string("the ") + line + " line ended with exit status " + std::to_string(run.status);
  }
  // RunItemLine fills shown only for a nonzero status outside stream mode, so a line that ended
  // with 0 adds nothing here.
  if (!run.shown.empty()) text += "; it showed: " + run.shown;
  return text;
}

// What the host says of a file to be read: empty when it could be read.
std::string WhyUnreadable(const std::string& host_path) {
  // AT_EACCESS asks for the effective user, whose rights an open would use; plain access checks go
  // by the real user.
  if (faccessat(AT_FDCWD, host_path.c_str(), R_OK, AT_EACCESS) == 0) return "";
  return strerror(errno);
}

// The same of the directory a file is to be made in.
std::string WhyNoFileCanBeMadeIn(const std::string& host_path) {
  const std::string directory = DirectoryOf(host_path);
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) return directory + ": " + strerror(errno);
  if (!S_ISDIR(info.st_mode)) return directory + ": " + strerror(ENOTDIR);
  // Making a name in a directory takes both write and search permission on it.
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return directory + ": " + strerror(errno);
  }
  return "";
}

// The checks follow the copy's own path, source first and then destination, and the first one that
// finds a fault gives the reason.
std::string CopyFailureReason(const Board& board, const BackupItem& item, const LineRun& run) {
  if (!run.errors.empty()) return run.errors;
  const HostPath source = HostPathFor(SourcePathOf(board, item));
  if (source.error != 0) return WhyNoHostPath(source.error);
  if (std::string why = WhyUnreadable(source.path); !why.empty()) return why;
  const HostPath copy = HostPathFor(CopyPathOf(board, item));
  if (copy.error != 0) return "copy " + CopyPathOf(board, item) + ": " + WhyNoHostPath(copy.error);
  if (std::string why = WhyNoFileCanBeMadeIn(copy.path); !why.empty()) return why;
  // Status 0 gets its own words, as "ended without an error" would not explain a failed copy.
  if (run.status == 0) return "the copy line left no copy " + NamedOnHost(CopyPathOf(board, item));
  return StatusText("copy", run);
}

// A path of the run on a drive that DOSDRIVES leaves out and that names
// nothing there, or empty.  A file found on such a drive shows that the
// drive is where it should be.
std::string PathOnUnmappedDrive(const Board& board) {
  const Configuration& config = board.config;
  std::string missing;
  for (const std::string* path : {&config.UserFile, &config.CnamesFile, &config.DlpathFile,
                                  &config.PthFile, &config.DirListFile, &board.backup_dir}) {
    const char drive = DriveOf(*path);
    if (drive == 0 || DosDrivesNames(drive)) continue;
    // One file found on an unmapped drive drops the whole hint, even when an earlier path was
    // already noted as missing.
    if (ExistsOnHost(*path)) return "";
    if (missing.empty()) missing = *path;
  }
  return missing;
}

void HintUnmappedDrive(const std::string& path) {
  AddFailureNote("hint: no file was copied, and " + UnmappedDriveHint(path));
}

void HintMissingBackupDirectory(const Board& board) {
  const std::string& backup_dir = board.backup_dir;
  const HostPath host = HostPathFor(backup_dir);
  // Without a host path there is no directory to look for or to suggest making.
  if (host.error != 0) return;
  struct stat info {};
  if (stat(host.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  const std::string off_the_drives = OffTheDrivesHint(backup_dir);
  if (!off_the_drives.empty()) {
    AddFailureNote("hint: backup directory " + backup_dir + " (" + host.path +
                   ") does not exist: " + off_the_drives);
    return;
  }
  AddFailureNote("hint: backup directory " + backup_dir + " (" + host.path +
                 ") does not exist, and Vaultix never makes it: make it with mkdir -p '" +
                 host.path + "'");
}

}  // namespace

std::string NamedOnHost(std::string_view dos_path) {
  const HostPath host = HostPathFor(dos_path);
  return std::string(dos_path) + " (" + (host.error != 0 ? WhyNoHostPath(host.error) : host.path) +
         ")";
}

void NoteCopyFailed(const Board& board, const BackupItem& item, const LineRun& run) {
  AddFailureNote("cannot copy " + NamedOnHost(SourcePathOf(board, item)) + ": " +
                 CopyFailureReason(board, item, run));
}

void NoteArchiveFailed(const Board& board, const BackupItem& item, const LineRun& run) {
  std::string why = run.errors;
  // An empty archive command explains the failure better than the exit status of a line that had
  // no archiver to run.
  if (why.empty() && TheRunValues().ArchiveCommand.empty()) {
    why = "archiver entry \"" + board.config.Archiver +
          "\" names no archiver (ZIP, ARJ, PAK or NONE, in capitals)";
  }
  if (why.empty()) why = StatusText("archive", run);
  AddFailureNote("cannot archive " + NamedOnHost(CopyPathOf(board, item)) + " into " +
                 board.backup_dir + TheRunValues().DateStamp + ": " + why);
}

void NoteCopyLeft(const Board& board, const BackupItem& item, const LineRun& run) {
  std::string why = run.errors;
  if (why.empty()) {
    const HostPath copy = HostPathFor(CopyPathOf(board, item));
    // Deleting a file needs the same rights on its directory as making one, so the same check
    // serves here.
    if (copy.error == 0) why = WhyNoFileCanBeMadeIn(copy.path);
  }
  if (why.empty()) why = StatusText("delete", run);
  AddFailureNote("cannot delete " + NamedOnHost(CopyPathOf(board, item)) +
                 ", left in the backup directory: " + why);
}

void NoteHintsAfterItems(const Board& board, size_t copies_failed, size_t items) {
  if (copies_failed == 0) return;
  const std::string unmapped = PathOnUnmappedDrive(board);
  // The drive hint needs every copy to have failed: with 10 of 10 failed it may appear, with 3 of
  // 10 only the backup directory is looked at. At most one hint is given.
  if (copies_failed == items && !unmapped.empty()) {
    HintUnmappedDrive(unmapped);
    return;
  }
  HintMissingBackupDirectory(board);
}
