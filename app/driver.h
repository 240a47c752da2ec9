// The program's one pass: banner, command word, configuration, the derived
// run values, the archiver warning, and the hand-over to one of the runs.
#pragma once

#include <string>
#include <string_view>

#include "app/run_values.h"

// The program's arguments joined by single blanks.
std::string CommandTailOf(int argc, const char* const* argv);
// Leading blanks (only character 32) removed, a to z raised to capitals.
std::string CommandWordOf(std::string_view command_tail);
// mm-dd-yy from the date text mm-dd-yyyy.
std::string DateStampOf(std::string_view date_text);

struct OutputChoice {
  OutputMode mode;
  std::string_view redirect;
};
OutputChoice OutputChoiceFor(std::string_view command_word);

// Archiver verb + BackupDir + DateStamp + " ", or empty for a word that
// names no archiver.
std::string ArchiveCommandFor(std::string_view archiver, std::string_view backup_dir,
                              std::string_view date_stamp);

// Only "NONE" exactly chooses the run without an archiver.
bool TakesCopyOnlyRun(std::string_view archiver);

[[noreturn]] void RunBackup(int argc, const char* const* argv);
