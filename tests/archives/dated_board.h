// A board backed up by the real vaultix and archivers, whose day's archive
// is then given other dates by its name, as a board run every night would
// have them; and vaultix-archive run in it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"

// mm-dd-yy of the local day that many days before today.
inline std::string StampDaysAgo(int days) {
  tm local = PinnedLocalTime();
  // Noon, so that no change of summer time moves the day.
  local.tm_mday -= days;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const time_t then = mktime(&local);
  localtime_r(&then, &local);
  char text[16];
  strftime(text, sizeof text, "%m-%d-%y", &local);
  return text;
}

// Whole days from the local date y-m-d to today.
inline int DaysSince(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const tm local = PinnedLocalTime();
  const sys_days today{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                       day{static_cast<unsigned>(local.tm_mday)}};
  const sys_days then{year{y} / month{m} / day{d}};
  return static_cast<int>((today - then).count());
}

// Gives an archive named mm-dd-yy.EXT the time of noon on that day, as the
// run that made it on that day would have left it.
inline void DateAsNamed(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  tm local{};
  local.tm_mon = std::stoi(name.substr(0, 2)) - 1;
  local.tm_mday = std::stoi(name.substr(3, 2));
  const int year = std::stoi(name.substr(6, 2));
  local.tm_year = (year < 80 ? 2000 + year : 1900 + year) - 1900;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const timespec noon{mktime(&local), 0};
  const timespec times[2] = {noon, noon};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The ten as each archive stores them, and the board's live names for them.
inline const std::vector<std::string> kMembers = {
    "CNAMES",     "CNAMES.@@@", "CNAMES.ADD", "CNAMES.IDX", "DIR.LST",
    "DLPATH.LST", "MAIN.PTH",   "USERS",      "USERS.IBK",  "USERS.INF"};
inline const std::vector<std::string> kLiveNames = {
    "CNAMES",     "CNAMES.@@@", "CNAMES.add", "CNAMES.idx", "DIR.LST",
    "DLPATH.LST", "MAIN.PTH",   "USERS",      "USERS.ibk",  "USERS.inf"};

class DatedBoard {
 public:
  explicit DatedBoard(const std::string& archiver)
      : board(archiver), extension(archiver == "NONE" ? "" : "." + archiver) {
    // Large enough that a byte well inside it is the member's own data.
    std::string users;
    for (int record = 0; record < 400; ++record)
      users += "USER " + std::to_string(record * 7919) + " ";
    board.dir.Write("MAIN/USERS", users);
  }

  // A real backup run; its archive renamed to the stamp's name unless the
  // stamp is today's.  Returns the archive's name (empty for NONE).
  std::string BackUp(const std::string& stamp, int expected_status = 0) {
    const ProgramResult run = RunProgram(board.Run({}, ""));
    EXPECT_EQ(run.exit_status, expected_status) << run.errors;
    if (extension.empty()) return "";  // NONE leaves its copies, undated
    const std::string today = TodaysDateStamp() + extension;
    const std::string name = stamp + extension;
    if (name != today) {
      EXPECT_EQ(rename(Backup(today).c_str(), Backup(name).c_str()), 0) << today;
      DateAsNamed(Backup(name));
    }
    return name;
  }

  // Another name for an archive, byte for byte.
  std::string CopyAs(const std::string& name, const std::string& stamp) const {
    const std::string copy = stamp + extension;
    WriteFile(Backup(copy), ReadFile(Backup(name)));
    DateAsNamed(Backup(copy));
    return copy;
  }

  // The tool under strace, which makes the calls that the strace options
  // name fail (-P PATH -e inject=...): an I/O error where no test can make
  // the disk give one.
  ProgramResult ToolFailing(const std::vector<std::string>& strace_options,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) const {
    ProgramRun run{.program = "/usr/bin/strace",
                   .args = {"-f", "-qq", "-o", "/dev/null"},
                   .directory = board.dir.path(),
                   .env = {"DOSDRIVES=C=" + board.dir.path(),
                           "ASAN_OPTIONS=" + AsanOptionsWithoutLeakCheck()}};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.args.insert(run.args.end(), strace_options.begin(), strace_options.end());
    run.args.push_back(ProgramPath("vaultix-archive"));
    run.args.insert(run.args.end(), args.begin(), args.end());
    return RunProgram(run);
  }

  std::string Backup(const std::string& name) const { return board.dir / ("BACKUP/" + name); }
  std::string Live(const std::string& name) const { return board.dir / ("MAIN/" + name); }

  ProgramResult Tool(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) const {
    ProgramRun run{.program = ProgramPath("vaultix-archive"),
                   .args = args,
                   .directory = board.dir.path(),
                   .env = {"DOSDRIVES=C=" + board.dir.path()}};
    run.env.insert(run.env.end(), env.begin(), env.end());
    return RunProgram(run);
  }

  Board board;
  std::string extension;  // ".ZIP"; empty for NONE
};

// Flips one byte inside the stored data of the first member whose name
// starts with the text: the member is then damaged, the archive's
// directory intact.
inline void DamageMember(const std::string& archive, const std::string& name) {
  std::string bytes = ReadFile(archive);
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos) << name << " in " << archive;
  const size_t data = at + name.size() + 200;
  ASSERT_LT(data, bytes.size());
  bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
  struct stat before {};
  stat(archive.c_str(), &before);
  WriteFile(archive, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  utimensat(AT_FDCWD, archive.c_str(), times, 0);
}

// The line of the output that holds the text, or empty.
inline std::string LineWith(const std::string& output, const std::string& text) {
  const size_t at = output.find(text);
  if (at == std::string::npos) return "";
  const size_t start = output.rfind('\n', at);
  const size_t end = output.find('\n', at);
  return output.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos
                           ? std::string::npos
                           : end - (start == std::string::npos ? 0 : start + 1));
}
