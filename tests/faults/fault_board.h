// The board of the fault, crash and soak tests: the layout of
// tests/app/board_fixture.h, with files whose bytes name the generation of
// data they hold, so that every archive entry tells which run put it there.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app/board_fixture.h"

struct ArchiveFormat {
  const char* archiver;   // the Archiver entry
  const char* extension;  // of the day's archive
};
inline constexpr std::array<ArchiveFormat, 3> kArchiveFormats = {
    {{"ZIP", ".ZIP"}, {"ARJ", ".ARJ"}, {"PAK", ".PAK"}}};
// Names parameterized tests by their format.
std::string FormatName(const testing::TestParamInfo<ArchiveFormat>& info);
void PrintTo(const ArchiveFormat& format, std::ostream* out);

// The ten files under MAIN, as the board names them; their copies in BACKUP
// have the same names.
inline constexpr std::array<std::string_view, 10> kItemNames = {
    "USERS",      "USERS.inf",  "USERS.ibk",  "CNAMES",   "CNAMES.idx",
    "CNAMES.@@@", "CNAMES.add", "DLPATH.LST", "MAIN.PTH", "DIR.LST"};

// The name a copy has on disk: DOS names are kept in capitals.
std::string DosName(std::string_view name);

// An item's bytes at a generation: a first line naming both, then
// pseudo-random text, a few pages for the user file, a few lines for the
// path lists.
std::string ItemData(std::string_view name, int generation);
// The generation whose data the bytes are exactly, else -1.
int GenerationOf(std::string_view name, std::string_view bytes);
void WriteGeneration(const Board& board, int generation);

// The day's archive of the board; stamp is the DateStamp it was made under.
std::string DaysArchive(const Board& board, const ArchiveFormat& format,
                        const std::string& stamp = TodaysDateStamp());
// Runs the format's own test of an archive: empty when it passes, else what
// the tool said.
std::string ArchiveTestFailure(const ArchiveFormat& format, const std::string& archive);
// Every entry of an archive by its DOS name, extracted with the format's own
// tool (a failure to extract is a test failure).
std::map<std::string, std::string> ArchiveEntries(const ArchiveFormat& format,
                                                  const std::string& archive);
// The generation of each item in the archive, extracted with the format's
// own tool: -1 for an item that is missing or holds other bytes.
std::array<int, 10> ArchivedGenerations(const ArchiveFormat& format, const std::string& archive);

// A record of the event log: four lines of 60 characters, each with CR LF,
// the first one three characters longer.
inline constexpr size_t kEventLogRecordSize = 249;
// What follows the dated first line of a record when every item was archived.
extern const std::string kAllArchivedTail;
// Empty when the log is nothing but whole records, each with a dated first
// line and the all-archived lines; else the first thing wrong with it.
std::string EventLogProblem(const std::string& log);
// Each record's date and time as "yyyy-mm-dd hh:mm:ss", which sorts by time.
std::vector<std::string> RecordMoments(const std::string& log);
// A whole record with the given date and time texts.
std::string RecordText(const std::string& date, const std::string& time);
// The part of a program's output where a run-time error stop reports.
std::string ErrorStopText(const std::string& message);

// The recording interpreter that carries every line out with the real tools.
std::string RealTools(const Board& board);
// A run with the real tools that waits only a second for a lock held
// elsewhere: it must stop with error 70.
ProgramResult RunStoppedByAHeldLock(const Board& board);
