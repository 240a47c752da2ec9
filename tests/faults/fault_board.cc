/*
 * Builds and checks the data of a ten-file board. File contents are computed from a name and a
 * generation number alone, so nothing has to be remembered between writing and checking: a reader
 * parses the number from the first line, rebuilds the data and compares. Archives go through the
 * format's external tool into a temporary directory before that check. The event log helpers share
 * one record layout, a dated first line plus a fixed tail, and the checking, parsing and composing
 * functions must agree on it.
 */
#include "tests/faults/fault_board.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Roughly the sizes a small board's files have.
constexpr std::array<size_t, 10> kItemSizes = {12000, 5000, 1300, 2400, 240, 770, 580, 60, 45, 80};

// Each # stands for one digit; everything else must match literally. With its CR LF the line is 63
// bytes, and the tail's three lines of 62 bring a record to 249.
constexpr std::string_view kFirstLine =
    "      Vaultix utility used in event on ##-##-#### at ##:##:##\r\n";

// Sizes pair with names by position, so both arrays must keep the same order. The match is
// case-sensitive; an unknown name gives 10, which makes the at() in ItemData throw.
size_t IndexOf(std::string_view name) {
  return static_cast<size_t>(std::find(kItemNames.begin(), kItemNames.end(), name) -
                             kItemNames.begin());
}

std::string Header(std::string_view name, int generation) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", generation);
  return std::string(name) + " generation " + number + "\r\n";
}

std::string Capitals(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Checks shape only: 99-99-9999 passes as a date.
bool IsDatedFirstLine(std::string_view line) {
  if (line.size() != kFirstLine.size()) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kFirstLine[i] == '#' ? !digit : line[i] != kFirstLine[i]) return false;
  }
  return true;
}

}  // namespace

std::string FormatName(const testing::TestParamInfo<ArchiveFormat>& info) {
  return info.param.archiver;
}

// GoogleTest finds this by argument type; without it a failure would show the struct's raw bytes,
// which are just pointers.
void PrintTo(const ArchiveFormat& format, std::ostream* out) {
  *out << format.archiver;
}

std::string DosName(std::string_view name) {
  return Capitals(std::string(name));
}

// Same arguments, same bytes: GenerationOf depends on that. An item's size is equal for all
// generations up to 999999, so a file's length can't tell old data from new.
std::string ItemData(std::string_view name, int generation) {
  std::string data = Header(name, generation);
  const size_t size = std::max(kItemSizes.at(IndexOf(name)), data.size());
  uint64_t state = 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(generation);
  // Multiplying by an odd number is reversible modulo 2^64, so for one name different generations
  // always start from different states.
  for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,";
  while (data.size() < size) {
    // Lines are counted from the start of the data, header included. For USERS the header takes 25
    // bytes, so 53 characters follow before the CR LF at offset 78; later lines hold 78
    // characters.
    if (data.size() % 80 == 78) {
      data += "\r\n";
      continue;
    }
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    data += kAlphabet[state % kAlphabet.size()];
  }
  // A CR LF added with one byte of room overshoots by one; this trims it.
  data.resize(size);
  return data;
}

// Only six digits are read, so generations must stay within 0 to 999999: 1000000 would parse as
// 100000 and fail the comparison.
int GenerationOf(std::string_view name, std::string_view bytes) {
  const std::string prefix = std::string(name) + " generation ";
  if (!bytes.starts_with(prefix) || bytes.size() < prefix.size() + 6) return -1;
  int generation = 0;
  for (char c : bytes.substr(prefix.size(), 6)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    generation = generation * 10 + (c - '0');
  }
  // A right header is not enough: a truncated or altered copy differs from the rebuilt data and
  // gives -1.
  return bytes == ItemData(name, generation) ? generation : -1;
}

void WriteGeneration(const Board& board, int generation) {
  for (std::string_view name : kItemNames) {
    board.dir.Write("MAIN/" + std::string(name), ItemData(name, generation));
  }
}

std::string DaysArchive(const Board& board, const ArchiveFormat& format, const std::string& stamp) {
  return board.dir / ("BACKUP/" + stamp + format.extension);
}

std::string ArchiveTestFailure(const ArchiveFormat& format, const std::string& archive) {
  const std::string archiver = format.archiver;
  ProgramRun run;
  if (archiver == "ZIP") {
    run = {.program = "/usr/bin/unzip", .args = {"-tq", archive}};
  } else if (archiver == "ARJ") {
    run = {.program = "/usr/bin/arj", .args = {"t", archive, "-y"}, .env = {"ARJ_SW"}};
  } else {
    run = {.program = "/usr/bin/nomarch", .args = {"-t", archive}};
  }
  const ProgramResult result = RunProgram(run);
  if (result.exit_status == 0) return "";
  return run.program + " exit " + std::to_string(result.exit_status) + ":\n" + result.output +
         result.errors;
}

// The expectation is not fatal, so whatever was extracted is still returned. Keys are capitals
// because tools may write names in another case; names differing only in case would share one
// entry.
std::map<std::string, std::string> ArchiveEntries(const ArchiveFormat& format,
                                                  const std::string& archive) {
  TempDir out;
  const std::string archiver = format.archiver;
  ProgramRun run;
  if (archiver == "ZIP") {
    run = {.program = "/usr/bin/unzip", .args = {"-qo", archive, "-d", out.path()}};
  } else if (archiver == "ARJ") {
    run = {.program = "/usr/bin/arj",
           .args = {"e", archive, out.path() + "/", "-y"},
           .env = {"ARJ_SW"}};
  } else {
    // nomarch gets no target argument here, so the run's directory decides where the files land.
    run = {.program = "/usr/bin/nomarch", .args = {archive}, .directory = out.path()};
  }
  const ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exit_status, 0) << run.program << " could not extract " << archive << "\n"
                                   << result.output << result.errors;
  std::map<std::string, std::string> entries;
  for (const std::string& name : NamesIn(out.path())) entries[DosName(name)] = out.Read(name);
  return entries;
}

std::array<int, 10> ArchivedGenerations(const ArchiveFormat& format, const std::string& archive) {
  const std::map<std::string, std::string> entries = ArchiveEntries(format, archive);
  std::array<int, 10> generations;
  for (size_t i = 0; i < kItemNames.size(); ++i) {
    const auto entry = entries.find(DosName(kItemNames[i]));
    // The lookup uses the capital name, but the check needs the board's spelling, since the data
    // itself begins with, say, "USERS.inf".
    generations[i] = entry == entries.end() ? -1 : GenerationOf(kItemNames[i], entry->second);
  }
  return generations;
}

// Built during start-up, so initializers of globals in other source files must not use it.
const std::string kAllArchivedTail =
    "      Archived all User and Cnames files to backup          \r\n"
    "      Archived Dlpath, Dir.lst & main.pth files to backup   \r\n" +
    std::string(60, ' ') + "\r\n";

std::string EventLogProblem(const std::string& log) {
  const size_t record_size = kFirstLine.size() + kAllArchivedTail.size();
  // Makes every substr below a full record. An empty log passes too, so callers expecting records
  // must check the count themselves.
  if (log.size() % record_size != 0) {
    return "the log's " + std::to_string(log.size()) + " bytes are no whole number of records";
  }
  for (size_t at = 0; at < log.size(); at += record_size) {
    const std::string_view record = std::string_view(log).substr(at, record_size);
    if (!IsDatedFirstLine(record.substr(0, kFirstLine.size())) ||
        record.substr(kFirstLine.size()) != kAllArchivedTail) {
      return "record " + std::to_string(at / record_size + 1) + " is not whole:\n" +
             std::string(record);
    }
  }
  return "";
}

// Does not validate the text, and ignores a partial record at the end.
std::vector<std::string> RecordMoments(const std::string& log) {
  const size_t record_size = kFirstLine.size() + kAllArchivedTail.size();
  const size_t date_at = kFirstLine.find('#');
  std::vector<std::string> moments;
  for (size_t at = 0; at + record_size <= log.size(); at += record_size) {
    const std::string date = log.substr(at + date_at, 10);  // mm-dd-yyyy
    // Ten characters of date and the four of " at " precede the time.
    const std::string time = log.substr(at + date_at + 14, 8);
    // Puts the year first: 11-30-2026 becomes 2026-11-30, so plain string order is time order.
    moments.push_back(date.substr(6) + "-" + date.substr(0, 5) + " " + time);
  }
  return moments;
}

std::string RecordText(const std::string& date, const std::string& time) {
  return "      Vaultix utility used in event on " + date + " at " + time + "\r\n" +
         kAllArchivedTail;
}

// The leading line break lets a search match only where the message begins a line.
std::string ErrorStopText(const std::string& message) {
  return "\r\n" + message + " in module VAULTIX ";
}

std::string RealTools(const Board& board) {
  return WriteRecordingInterpreter(board.dir.path(), board.Log());
}

// The caller must already hold the lock. Both expectations are non-fatal, so the result comes back
// for further checks even when one fails.
ProgramResult RunStoppedByAHeldLock(const Board& board) {
  ProgramRun run = board.Run({}, RealTools(board));
  run.env.push_back("VAULTIX_LOCK_WAIT=1");
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exit_status, 70);
  EXPECT_NE(result.output.find(ErrorStopText("Permission denied")), std::string::npos)
      << result.output;
  return result;
}
