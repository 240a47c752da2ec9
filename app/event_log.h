// The event log: a text file that receives a four-line record after each
// archive run.
#pragma once

#include <string>
#include <string_view>

// Each line of a record holds this many characters before its CR LF, all
// but the first, which holds the date and time.
inline constexpr size_t kEventLogLineLength = 60;
inline constexpr size_t kEventLogRecordLength = 249;

inline constexpr std::string_view kUserAndCnamesArchivedLine =
    "      Archived all User and Cnames files to backup          ";
inline constexpr std::string_view kDlpathDirPthArchivedLine =
    "      Archived Dlpath, Dir.lst & main.pth files to backup   ";

// The four lines, each ended by CR LF.  line2 and line3 are the run's
// account of what it archived, kEventLogLineLength characters each.
std::string EventLogRecord(std::string_view date_text, std::string_view time_text,
                           std::string_view line2, std::string_view line3);

// Writes the record, dated now, into the file that the DOS path event_log
// names: in place of the first Ctrl-Z among its last 128 bytes, else at its
// end; the file is created when absent.  Any failure stops the run; a write
// that fails leaves the file as it was, or absent when it was absent.
void AppendEventLogRecord(std::string_view event_log, std::string_view line2,
                          std::string_view line3);
