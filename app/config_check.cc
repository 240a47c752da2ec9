#include "app/config_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/backup_items.h"
#include "app/config_reader.h"
#include "app/driver.h"
#include "app/failure_reasons.h"
#include "app/item_checks.h"
#include "app/run_values.h"
#include "console/console.h"
#include "system/clock.h"
#include "system/command_runner.h"
#include "system/dos_path.h"
#include "system/failure_notes.h"
#include "system/host_files.h"

namespace {

int problems = 0;

std::string SystemError() {
  return std::strerror(errno);
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
}

void Problem(const std::string& line) {
  Print(line);
  ++problems;
}

// Each other entry of the directory that DOS sees under the same name: a
// run takes one of them, and which one the board meant is anyone's guess.
std::vector<std::string> OthersOfTheSameDosName(const std::string& host_path) {
  std::vector<std::string> others;
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return others;
  const std::string directory = slash == 0 ? "/" : host_path.substr(0, slash);
  const std::string name = host_path.substr(slash + 1);
  const std::string dos_name = DosNameOf(name);
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return others;
  while (const dirent* entry = readdir(listing)) {
    const std::string other = entry->d_name;
    if (other != name && !dos_name.empty() && DosNameOf(other) == dos_name) others.push_back(other);
  }
  closedir(listing);
  return others;
}

// "exists, readable", or what is wrong, for a file the run reads.
std::string FileVerdict(const std::string& host_path, bool& fine) {
  struct stat info {};
  fine = false;
  if (lstat(host_path.c_str(), &info) != 0) return "missing: " + SystemError();
  const int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "exists, not readable: " + SystemError();
  close(fd);
  if (S_ISDIR(info.st_mode)) return "a directory, not a file";
  std::string verdict = "exists, readable";
  fine = true;
  for (const std::string& other : OthersOfTheSameDosName(host_path)) {
    verdict += "; ambiguous: DOS also sees " + other + " under this name";
    fine = false;
  }
  return verdict;
}

bool WritableDirectory(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// "C:\PCB\MAIN\USERS -> /srv/pcb/PCB/MAIN/USERS", or why there is no host path.
std::string HostOf(const std::string& dos_path, std::string& host_path) {
  const HostPath host = HostPathFor(dos_path);
  host_path = host.path;
  return host.error == 0 ? host.path : NamedOnHost(dos_path);
}

void CheckSource(const std::string& dos_path) {
  std::string host_path;
  const std::string shown = HostOf(dos_path, host_path);
  if (host_path.empty()) {
    const std::string hint = UnmappedDriveHint(dos_path);
    Problem("  " + dos_path + ": " + shown + (hint.empty() ? "" : "; " + hint));
    return;
  }
  bool fine = false;
  const std::string verdict = FileVerdict(host_path, fine);
  const std::string line = "  " + dos_path + "\n      " + shown + ": " + verdict;
  if (fine) {
    Print(line);
  } else {
    const std::string hint = UnmappedDriveHint(dos_path);
    Problem(line + (hint.empty() ? "" : "\n      hint: " + hint));
  }
}

void CheckBackupDir(const std::string& backup_dir) {
  std::string host_path;
  const std::string shown = HostOf(backup_dir, host_path);
  struct stat info {};
  std::string verdict;
  bool fine = false;
  if (host_path.empty()) {
    verdict = "no host path";
  } else if (stat(host_path.c_str(), &info) != 0) {
    const std::string hint = UnmappedDriveHint(backup_dir);
    verdict = "does not exist, and vaultix never makes it: mkdir -p '" + host_path + "'" +
              (hint.empty() ? "" : "; or " + hint);
  } else if (!S_ISDIR(info.st_mode)) {
    verdict = "not a directory";
  } else if (!WritableDirectory(host_path)) {
    verdict = "a directory, not writable: " + SystemError();
  } else {
    verdict = "a directory, writable";
    fine = true;
    for (const std::string& other : OthersOfTheSameDosName(host_path)) {
      verdict += "; ambiguous: DOS also sees " + other + " under this name";
      fine = false;
    }
  }
  const std::string line = "Backup directory " + backup_dir + "\n      " + shown + ": " + verdict;
  fine ? Print(line) : Problem(line);
}

void CheckEventLog(const std::string& event_log) {
  std::string host_path;
  const std::string shown = HostOf(event_log, host_path);
  struct stat info {};
  std::string verdict;
  bool fine = false;
  if (host_path.empty()) {
    verdict = "no host path";
  } else if (lstat(host_path.c_str(), &info) == 0) {
    fine = S_ISREG(info.st_mode) && faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) == 0;
    verdict = fine ? "exists, writable" : "exists, not a file the run can append to";
  } else {
    fine = WritableDirectory(DirectoryOf(host_path));
    verdict =
        fine ? "missing: the first run makes it" : "missing, and its directory is not writable";
  }
  const std::string line = "Event log " + event_log + "\n      " + shown + ": " + verdict;
  fine ? Print(line) : Problem(line);
}

void PrintEntries(const Configuration& config) {
  const struct {
    const char* name;
    const std::string& value;
  } entries[] = {
      {"BackupDir", config.BackupDir},
      {"UserFile", config.UserFile},
      {"UserBackupName", config.UserBackupName},
      {"Archiver", config.Archiver},
      {"CnamesBackupName", config.CnamesBackupName},
      {"CnamesFile", config.CnamesFile},
      {"EventLog", config.EventLog},
      {"DlpathBackupName", config.DlpathBackupName},
      {"DlpathFile", config.DlpathFile},
      {"PthBackupName", config.PthBackupName},
      {"PthFile", config.PthFile},
      {"DirListBackupName", config.DirListBackupName},
      {"DirListFile", config.DirListFile},
  };
  int number = 0;
  for (const auto& entry : entries) {
    char head[32];
    std::snprintf(head, sizeof head, "  %2d %-18s ", ++number, entry.name);
    Print(head + ("\"" + entry.value + "\""));
  }
}

void CheckArchiver(const std::string& archiver, const std::string& backup_dir) {
  if (TakesCopyOnlyRun(archiver)) {
    Print("Archiver NONE: the copies stay in the backup directory, no archive is made");
    return;
  }
  const std::string command = ArchiveCommandFor(archiver, backup_dir, DateStampOf(DateText()));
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
  const char* comspec = std::getenv("COMSPEC");
  Print("Interpreter " + interpreter +
        (comspec != nullptr ? " (COMSPEC=" + std::string(comspec) + ")" : ""));
}

}  // namespace

void CheckConfiguration() {
  StartConsoleWithoutTerminal(25, 80, /*stream_mode=*/true, STDERR_FILENO);
  ReportStopsAs("vaultix", 1);
  TakeOnBoardOwner(".");
  RunValues& run = Run();
  run.config = LoadConfiguration();
  Print("vaultix.cfg: the thirteen entries");
  PrintEntries(run.config);
  run.config.BackupDir = NormalisedBackupDir(run.config.BackupDir);
  Print("");
  CheckBackupDir(run.config.BackupDir);
  CheckArchiver(run.config.Archiver, run.config.BackupDir);
  const bool copy_only = TakesCopyOnlyRun(run.config.Archiver);
  if (!copy_only) CheckEventLog(run.config.EventLog);
  CheckInterpreter();
  Print("The ten files:");
  const auto& order = copy_only ? kCopyOnlyOrder : kArchiveOrder;
  for (const BackupItem* item : order) CheckSource(SourcePathOf(*item));
  // The run's own refusals of copies, each with its note on standard error.
  const ItemRefusals refused = CheckItems(order);
  for (size_t i = 0; i < refused.size(); ++i) {
    if (refused[i]) Problem("  the copy of " + SourcePathOf(*order[i]) + " is refused");
  }
  Print("");
  Print(problems == 0 ? "Ready: a run would find everything it needs."
                      : std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
                            ": a run would not back up everything.");
  std::fflush(stdout);
  std::exit(problems == 0 ? 0 : 1);
}
