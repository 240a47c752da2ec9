// vaultix.cfg's thirteen entries, as read: nothing in them is rewritten.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>

inline constexpr const char* kConfigFileName = "vaultix.cfg";

// An entry is a text value of the run: at most 32,767 bytes.
inline constexpr size_t kMaxTextLength = 32767;

struct Configuration {
  std::string BackupDir;
  std::string UserFile;
  std::string UserBackupName;
  std::string Archiver;
  std::string CnamesBackupName;
  std::string CnamesFile;
  std::string EventLog;
  std::string DlpathBackupName;
  std::string DlpathFile;
  std::string PthBackupName;
  std::string PthFile;
  std::string DirListBackupName;
  std::string DirListFile;
};

// The entries in the order of their lines in the file, with the names the
// operator reads them by.
struct ConfigurationEntry {
  const char* name;
  std::string Configuration::*value;
};
inline constexpr ConfigurationEntry kConfigurationEntries[] = {
    {"BackupDir", &Configuration::BackupDir},
    {"UserFile", &Configuration::UserFile},
    {"UserBackupName", &Configuration::UserBackupName},
    {"Archiver", &Configuration::Archiver},
    {"CnamesBackupName", &Configuration::CnamesBackupName},
    {"CnamesFile", &Configuration::CnamesFile},
    {"EventLog", &Configuration::EventLog},
    {"DlpathBackupName", &Configuration::DlpathBackupName},
    {"DlpathFile", &Configuration::DlpathFile},
    {"PthBackupName", &Configuration::PthBackupName},
    {"PthFile", &Configuration::PthFile},
    {"DirListBackupName", &Configuration::DirListBackupName},
    {"DirListFile", &Configuration::DirListFile},
};

// Why the board could not be read: the backup run's error number for it,
// and the reason for the operator.  Each program turns it into its own stop.
struct BoardError {
  int number = 0;  // 0: no error
  std::string reason;
  std::string hint;            // a second line that may help, or empty
  std::source_location where;  // where it was found, for the run's error report
  explicit operator bool() const { return number != 0; }
};

BoardError ErrorOf(int number, std::string reason,
                   std::source_location where = std::source_location::current());
