// The process-wide values of one backup run.  The driver sets them once;
// everything after the hand-over only reads them.
#pragma once

#include <string>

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

enum class OutputMode { Default, Display, NoDisplay, Other };

struct RunValues {
  Configuration config;
  std::string CommandWord;
  std::string DateStamp;
  OutputMode Mode = OutputMode::Default;
  std::string Redirect;
  std::string ArchiveCommand;
};

RunValues& Run();
