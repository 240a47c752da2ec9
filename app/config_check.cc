/*
 * Checks a board without backing it up: each configured path is resolved to the host and judged,
 * then the archiver, the interpreter, the directory lock and the composed lines are tried. The
 * verdict functions share one signature, returning text and setting a flag that CheckPath turns
 * into a plain line or a counted problem. The count in problems decides the closing line and the
 * exit status. CheckLineLengths overwrites the shared run values, because the line builders read
 * them from there.
 */
#include "app/config_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/backup_dir_lock.h"
#include "app/backup_items.h"
#include "app/board_stop.h"
#include "app/driver.h"
#include "app/failure_reasons.h"
#include "app/item_checks.h"
#include "app/log_file.h"
#include "app/run_values.h"
#include "console/console.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/environment.h"
#include "host/file_locks.h"
#include "host/host_errors.h"
#include "host/host_io.h"
#include "host/path_rules.h"
#include "system/command_runner.h"
#include "system/failure_notes.h"

namespace {

// Grows through Problem and is not reset, so the result of CheckConfiguration holds for one call
// per process.
int problems = 0;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
}

void Problem(const std::string& line) {
  Print(line);
  ++problems;
}

// "exists, readable", or what is wrong, for a file the run reads.
std::string SourceVerdict(const std::string&, const std::string& host_path, bool& fine) {
  struct stat info {};
  fine = false;
  // lstat looks at the link itself, so a dangling link gets past this test and is reported by the
  // open below as existing but not readable.
  if (lstat(host_path.c_str(), &info) != 0) return "missing: " + SystemError();
  // O_NONBLOCK keeps a FIFO without a writer from hanging the check, and O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  const int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "exists, not readable: " + SystemError();
  close(fd);
  // Opening a directory read-only succeeds, so a successful open alone does not show that this is
  // a file.
  if (S_ISDIR(info.st_mode)) return "a directory, not a file";
  fine = true;
  return "exists, readable";
}

bool WritableDirectory(const std::string& path) {
  // Making a file in a directory takes both write and search permission. AT_EACCESS tests the
  // effective user, as a real open would, not the real one.
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The host path as the run finds it, or empty with why there is none: a
// name DOS sees in more than one file is ambiguous, and the run refuses it.
std::string HostOf(const std::string& dos_path, std::string& why) {
  const HostPath host = HostPathFor(dos_path);
  // Cleared first because the return below reads it: a path comes back only while why is empty,
  // and CheckPath prints why when the path is empty.
  why.clear();
  if (!host.ambiguity.empty()) {
    why = "ambiguous: " + host.ambiguity;
  } else if (host.error != 0) {
    why = NamedOnHost(dos_path);
    const std::string hint = UnmappedDriveHint(dos_path);
    if (!hint.empty()) why += "; hint: " + hint;
  }
  return why.empty() ? host.path : "";
}

std::string BackupDirVerdict(const std::string& backup_dir, const std::string& host_path,
                             bool& fine) {
  struct stat info {};
  fine = false;
  // stat rather than lstat, so a link to a directory passes as a directory.
  if (stat(host_path.c_str(), &info) != 0) {
    const std::string off_the_drives = OffTheDrivesHint(backup_dir);
    // Returned ahead of the mkdir advice below, which is given only when this hint is empty.
    if (!off_the_drives.empty()) return "does not exist: " + off_the_drives;
    const std::string hint = UnmappedDriveHint(backup_dir);
    return "does not exist, and vaultix never makes it: mkdir -p '" + host_path + "'" +
           (hint.empty() ? "" : "; or " + hint);
  }
  if (!S_ISDIR(info.st_mode)) return "not a directory";
  // SystemError() reads the errno that faccessat has just left, so no other call may come between
  // the test and the message.
  if (!WritableDirectory(host_path)) return "a directory, not writable: " + SystemError();
  fine = true;
  return "a directory, writable";
}

// Opened and locked as the run appends to it, but never made: a lock that
// another program holds keeps the record out, after the lock wait.
std::string EventLogVerdict(const std::string& event_log, const std::string& host_path,
                            bool& fine) {
  LogFile log = OpenLogFile(host_path, event_log, /*create=*/false);
  // Saved at once, since closing the log directory may change errno before the branches below look
  // at it.
  const int error = errno;
  CloseLogDirectory(log);
  fine = false;
  if (log.fd < 0 && error == ENOENT) {
    // A missing log is no problem in itself; what counts is whether a file could be made in its
    // directory.
    fine = WritableDirectory(DirectoryOf(host_path));
    return fine ? "missing: the first run makes it" : "missing, and its directory is not writable";
  }
  if (log.fd < 0) {
    return "exists, not a file the run can append to: " + SystemError(error) + "; error " +
           std::to_string(OpenForWritingError(error, host_path));
  }
  // The default of 0 makes the check try the lock without waiting unless a lock wait is set.
  const int seconds = LockWaitSeconds(0);
  fine = LockWithin(log.fd, LockKind::kExclusive, seconds);
  // Closing the descriptor also gives up the lock just taken, so the check does not keep a run
  // from its log.
  close(log.fd);
  return fine ? "exists, writable"
              : "locked by another program for " + std::to_string(seconds) +
                    " seconds: a run that waits no longer stops with error 70";
}

// Prints the heading, which names the DOS path, then the host path and what
// is there; a problem unless the verdict finds it fine.
void CheckPath(const std::string& heading, const std::string& dos_path,
               std::string (*verdict_of)(const std::string& dos_path, const std::string& host_path,
                                         bool& fine)) {
  std::string why;
  const std::string host_path = HostOf(dos_path, why);
  // Stays false when there is no host path, since no verdict function runs then: a path that
  // cannot be resolved is a problem.
  bool fine = false;
  const std::string verdict = host_path.empty() ? why : verdict_of(dos_path, host_path, fine);
  const std::string line =
      heading + "\n      " + (host_path.empty() ? "" : host_path + ": ") + verdict;
  fine ? Print(line) : Problem(line);
}

void PrintEntries(const Configuration& config) {
  int number = 0;
  for (const ConfigurationEntry& entry : kConfigurationEntries) {
    // Indent, number, padded name and blanks take 24 characters for names up to 18; snprintf cuts
    // a longer head at 31 instead of overrunning.
    char head[32];
    std::snprintf(head, sizeof head, "  %2d %-18s ", ++number, entry.name);
    Print(head + ("\"" + config.*entry.value + "\""));
  }
}

void CheckArchiver(const std::string& archiver, const std::string& backup_dir) {
  if (TakesCopyOnlyRun(archiver)) {
    Print("Archiver NONE: the copies stay in the backup directory, no archive is made");
    return;
  }
  const std::string command = ArchiveCommandFor(archiver, backup_dir, DateStampOf(DateText()));
  // Empty is the sign that no row matched. The comparison is by exact case, so "zip" lands here
  // while "ZIP" does not.
  if (command.empty()) {
    Problem("Archiver \"" + archiver +
            "\" is none of ZIP, ARJ, PAK or NONE in capitals: no archive would be made");
    return;
  }
  Print("Archiver " + archiver + ": each file is added with \"" + command + "...\"");
}

void CheckInterpreter() {
  const std::string interpreter = InterpreterPath();
  if (interpreter.empty()) {
    Problem("Interpreter: none (no COMSPEC, no \\COMMAND.COM, no vaultix-cmd beside vaultix)");
    return;
  }
  // Fetched only for the printed text, to show the setting beside the interpreter that was chosen.
  const std::optional<std::string> comspec = ComspecSetting();
  const std::string named =
      "Interpreter " + interpreter + (comspec ? " (COMSPEC=" + *comspec + ")" : "");
  // Zero means it can be started; another value is an errno number, which strerror puts into
  // words.
  if (const int failure = InterpreterStartFailure(interpreter); failure != 0) {
    Problem(named + " cannot be started: " + std::strerror(failure) +
            "; a run stops at its first line with error 5");
    return;
  }
  Print(named);
}

// Another run that holds the directory now would keep a run out: the check
// waits no longer than VAULTIX_LOCK_WAIT says, by default not at all.
void CheckBackupDirectoryLock(Board& board) {
  // The waiting note is dropped, as the verdict says enough. A directory that cannot be opened
  // gives no error here; BackupDirVerdict speaks for it. A lock that is taken is not released
  // here.
  const BoardError error = HoldBackupDirectoryWithin(board, 0, [](const std::string&) {});
  if (error) {
    Problem("Backup directory " + board.backup_dir + " is in use by another run: " + error.reason +
            "; a run that waits no longer stops with error " + std::to_string(error.number));
  }
}

// The lines as a run without a command word composes them, whose Redirect
// is the longest: one over the limit stops the run where it comes.
void CheckLineLengths(const Board& board, const std::array<const BackupItem*, 10>& order,
                      bool copy_only) {
  RunValues& run = TheRunValues();
  // The stamp comes before ArchiveCommand, which contains it, and all three values come before the
  // loop, whose line builders read them.
  run.DateStamp = DateStampOf(DateText());
  run.Redirect = OutputChoiceFor("").redirect;
  run.ArchiveCommand = ArchiveCommandFor(board.config.Archiver, board.backup_dir, run.DateStamp);
  for (const BackupItem* item : order) {
    const std::vector<std::string> lines =
        copy_only ? std::vector{CopyOnlyLine(board, *item)}
                  : std::vector{CopyLine(board, *item), ArchiveLine(board, *item),
                                DeleteLine(board, *item)};
    for (const std::string& line : lines) {
      // A line of exactly kMaxCommandLineLength characters still passes.
      if (line.size() <= kMaxCommandLineLength) continue;
      Problem("  the line \"" + line + "\" is " + std::to_string(line.size()) +
              " characters, longer than " + std::to_string(kMaxCommandLineLength) +
              ": a run stops there with error 5");
    }
  }
}

}  // namespace

int CheckConfiguration() {
  StartConsoleWithoutTerminal(25, 80, /*stream_mode=*/true, STDERR_FILENO);
  // Set before LoadBoard, whose failure is the first that ends the check early.
  ReportStopsAs("vaultix", 1);
  Board board;
  if (const BoardError error = LoadBoard("", board)) StopForBoardError(error);
  const Configuration& config = board.config;
  Print("vaultix.cfg: the thirteen entries");
  PrintEntries(config);
  Print("");
  CheckPath("Backup directory " + board.backup_dir, board.backup_dir, BackupDirVerdict);
  CheckBackupDirectoryLock(board);
  CheckArchiver(config.Archiver, board.backup_dir);
  const bool copy_only = TakesCopyOnlyRun(config.Archiver);
  // The copy-only run makes no archive and its event log is not looked at; only the archive run
  // appends the record.
  if (!copy_only) CheckPath("Event log " + config.EventLog, config.EventLog, EventLogVerdict);
  CheckInterpreter();
  Print("The ten files:");
  // Both arrays have the same type, so this binds to one of them without a copy.
  const auto& order = copy_only ? kCopyOnlyOrder : kArchiveOrder;
  for (const BackupItem* item : order) {
    CheckPath("  " + SourcePathOf(board, *item), SourcePathOf(board, *item), SourceVerdict);
  }
  CheckLineLengths(board, order, copy_only);
  // The run's own refusals of copies, each with its note on standard error.
  const ItemRefusals refused = CheckItems(board, order);
  for (size_t i = 0; i < refused.size(); ++i) {
    // refused[i] belongs to order[i], so CheckItems and this loop must be given the same array.
    if (refused[i]) Problem("  the copy of " + SourcePathOf(board, *order[i]) + " is refused");
  }
  Print("");
  Print(problems == 0 ? "Ready: a run would find everything it needs."
                      : std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                            ": a run would not back up everything.");
  std::fflush(stdout);
  // The status is 1 however many problems there are; the number itself appears only in the text.
  return problems == 0 ? 0 : 1;
}
