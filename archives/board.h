// What vaultix.cfg says about the backups: the backup directory, the
// archiver and the ten files each day's archive should hold, read through
// the same reader and DOS path rules as the backup run.
#pragma once

#include <string>
#include <vector>

enum class Archiver { kZip, kArj, kPak, kNone };

// The archiver's word in vaultix.cfg ("ZIP") and its archives' extension
// (".ZIP"; empty for NONE).
const char* WordOf(Archiver archiver);
const char* ExtensionOf(Archiver archiver);
// The dated archives' formats, the configured one first.
std::vector<Archiver> DatedFormats();

struct ExpectedMember {
  std::string name;            // as the archive stores it, e.g. "USERS.INF"
  std::string live_path;       // the board's file on this host; empty when its path names none
  std::string live_shown;      // as vaultix.cfg names it, e.g. "MAIN\USERS.inf"
  std::string live_ambiguity;  // set when its DOS name matches more than one host file
};

struct BoardValues {
  std::string board_dir;  // the directory that holds vaultix.cfg
  Archiver archiver = Archiver::kNone;
  std::string extension;                // ".ZIP", ".ARJ" or ".PAK"; empty for NONE
  std::string backup_path;              // the backup directory on this host
  std::string backup_shown;             // "BACKUP (/srv/pcb/PCB/BACKUP)" for messages
  int backup_dir = -1;                  // the backup directory, open
  std::vector<ExpectedMember> members;  // the ten, in the archive run's order
};

BoardValues& TheBoard();

// Reads the configuration (config_path, or vaultix.cfg in the current
// directory when empty), opens the backup directory and fills TheBoard().
// A configuration that cannot be read stops as the backup run stops.
void LoadBoard(const std::string& config_path);

// Waits, a bounded time, for a backup run that holds the backup directory,
// and holds it from then on: no run changes an archive while it is read,
// and none is removed while a run updates it.
void HoldBackupDirectory();
