// The board as vaultix.cfg describes it: the configuration, the backup
// directory and the ten files, each with the host path it names.
//
// A new subcommand uses it so: LoadBoard once at the start; a BoardError
// becomes that program's own stop with the error's number as the exit
// status (vaultix: the run-time error report; vaultix-archive: one line on
// standard error).  Then the Board goes down by const reference to whatever
// needs it; nothing keeps it in a global.  Before it reads or changes an
// archive, it opens and holds the backup directory (OpenBackupDirectory,
// HoldBackupDirectory).  vaultix-archive's subcommands get it from
// LoadBoardForArchives (archives/common/board.h), which does all of that.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "board/configuration.h"

// One of the ten files: which entries name it, and the companion's
// extension ("" for the main file).
struct BoardItem {
  std::string Configuration::*Source;      // the board's file, without Suffix
  std::string Configuration::*BackupName;  // its copy's name inside BackupDir
  std::string_view Suffix;
};

inline constexpr BoardItem kUsers{&Configuration::UserFile, &Configuration::UserBackupName, ""};
inline constexpr BoardItem kUsersInf{&Configuration::UserFile, &Configuration::UserBackupName,
                                     ".inf"};
inline constexpr BoardItem kUsersIbk{&Configuration::UserFile, &Configuration::UserBackupName,
                                     ".ibk"};
inline constexpr BoardItem kCnames{&Configuration::CnamesFile, &Configuration::CnamesBackupName,
                                   ""};
inline constexpr BoardItem kCnamesIdx{&Configuration::CnamesFile, &Configuration::CnamesBackupName,
                                      ".idx"};
inline constexpr BoardItem kCnamesAtAtAt{&Configuration::CnamesFile,
                                         &Configuration::CnamesBackupName, ".@@@"};
inline constexpr BoardItem kCnamesAdd{&Configuration::CnamesFile, &Configuration::CnamesBackupName,
                                      ".add"};
inline constexpr BoardItem kDlpath{&Configuration::DlpathFile, &Configuration::DlpathBackupName,
                                   ""};
inline constexpr BoardItem kPth{&Configuration::PthFile, &Configuration::PthBackupName, ""};
inline constexpr BoardItem kDirList{&Configuration::DirListFile, &Configuration::DirListBackupName,
                                    ""};

// The archive run's order.
inline constexpr std::array<const BoardItem*, 10> kBoardItems = {
    &kUsers,        &kUsersInf,  &kUsersIbk, &kCnames, &kCnamesIdx,
    &kCnamesAtAtAt, &kCnamesAdd, &kDlpath,   &kPth,    &kDirList};

enum class Archiver { kZip, kArj, kPak, kNone, kUnknown };

// The archiver's word in vaultix.cfg ("ZIP") and its archives' extension
// (".ZIP"); empty for one the run does not know, and NONE has no extension.
const char* WordOf(Archiver archiver);
const char* ExtensionOf(Archiver archiver);

struct BoardFile {
  std::string name;            // as an archive stores it, e.g. "USERS.INF"
  std::string copy_spelled;    // as the copy line spells it, e.g. "USERS.inf"
  std::string live_shown;      // as vaultix.cfg names it, e.g. "MAIN\USERS.inf"
  std::string live_path;       // the board's file on this host; empty when none
  std::string live_ambiguity;  // set when its DOS name matches more than one host file
};

struct Board {
  std::string board_dir;     // the directory that holds vaultix.cfg
  Configuration config;      // the entries as read
  std::string backup_dir;    // BackupDir ending in one backslash, as lines name it
  std::string backup_path;   // its host path; empty when it names none
  std::string backup_shown;  // "BACKUP\ (/srv/pcb/PCB/BACKUP)", for messages
  int backup_fd = -1;        // the backup directory, once OpenBackupDirectory opened it
  Archiver archiver = Archiver::kUnknown;  // only the words in capitals are known
  std::string extension;                   // ".ZIP", ".ARJ" or ".PAK"; else empty
  std::vector<BoardFile> files;            // the ten, in kBoardItems' order
};

// BackupDir as the lines name it: one backslash appended unless the last
// character is one.
std::string NormalisedBackupDir(std::string_view backup_dir);

// The board's directory, whose owner the run works as: config_path's, or
// the current directory for vaultix.cfg there.
std::string BoardDirectoryOf(const std::string& config_path);

// Reads config_path (empty: vaultix.cfg in the current directory) and works
// out the rest; root on another user's board becomes that user first.  Only an unreadable
// configuration is an error here: what each program demands of the rest is its own to check.
BoardError LoadBoard(const std::string& config_path, Board& board);

// The DOS paths of an item's live file and of its copy in BackupDir.
std::string LivePathOf(const BoardItem& item, const Configuration& config);
std::string CopyPathOf(const BoardItem& item, const Board& board);

// Opens the backup directory into backup_fd, for the program's lifetime: a
// lock on it lasts as long as the descriptor.  Error 76 when BackupDir
// names no host path, else what the host says.
BoardError OpenBackupDirectory(Board& board);

// Takes the lock on the open backup directory; when a run holds it, tells
// note_waiting once and waits up to the lock wait (default_seconds, or
// VAULTIX_LOCK_WAIT).  Error 70 when it is still held then.
BoardError HoldBackupDirectory(const Board& board, int default_seconds,
                               void (*note_waiting)(const std::string& note));
