// The process-wide values of one backup run, from its command word and
// date.  The driver sets them once; everything after the hand-over only
// reads them.  The board is no part of them: it is passed down.
#pragma once

#include <string>

enum class OutputMode { Default, Display, NoDisplay, Other };

struct RunValues {
  std::string CommandWord;
  std::string DateStamp;
  OutputMode Mode = OutputMode::Default;
  std::string Redirect;
  std::string ArchiveCommand;
};

RunValues& TheRunValues();
