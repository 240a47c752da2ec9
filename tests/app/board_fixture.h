// A small board for the runs: the ten files under MAIN, an empty BACKUP,
// and a vaultix.cfg whose paths are relative to the board's directory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

class Board {
 public:
  explicit Board(const std::string& archiver) {
    for (const char* name : {"USERS", "USERS.inf", "USERS.ibk", "CNAMES", "CNAMES.idx",
                             "CNAMES.@@@", "CNAMES.add", "DLPATH.LST", "MAIN.PTH", "DIR.LST"}) {
      dir.Write(std::string("MAIN/") + name, std::string("data of ") + name + "\r\n");
    }
    dir.MakeDir("BACKUP");
    entries = {"BACKUP",         "MAIN\\USERS",  "USERS",        archiver,           "CNAMES",
               "MAIN\\CNAMES",   "EVENTLOG.TXT", "DLPATH.LST",   "MAIN\\DLPATH.LST", "MAIN.PTH",
               "MAIN\\MAIN.PTH", "DIR.LST",      "MAIN\\DIR.LST"};
    WriteConfig();
  }

  void WriteConfig() { dir.Write("vaultix.cfg", ConfigText(entries)); }

  // A /bin/sh command interpreter that records each line in LOG, then takes
  // the first of `cases` (sh case arms over "$2") that matches, else hands
  // the line to vaultix-cmd.  Archive lines only succeed: the archivers are
  // not what these tests look at.
  std::string Interpreter(const std::string& cases = "", bool record = true) {
    std::string script = "#!/bin/sh\n";
    if (record) script += "printf '%s\\n' \"$2\" >> '" + Log() + "'\n";
    script += "case \"$2\" in\n" + cases + "\npkzip\\ *|arj\\ *|pak\\ *) exit 0 ;;\nesac\n";
    script += "exec '" + ProgramPath("vaultix-cmd") + "' \"$@\"\n";
    const std::string path = dir.Write("interpreter.sh", script);
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string Log() const { return dir / "LOG"; }
  std::vector<std::string> Lines() const {
    return dir.Exists("LOG") ? RecordedLines(Log()) : std::vector<std::string>{};
  }

  ProgramRun Run(const std::vector<std::string>& args, const std::string& comspec) const {
    // Drive C is the board, so that its DOS paths are short and plain.
    ProgramRun run{.program = ProgramPath("vaultix"),
                   .args = args,
                   .directory = dir.path(),
                   .env = {"DOSDRIVES=C=" + dir.path()}};
    if (!comspec.empty()) run.env.push_back("COMSPEC=" + comspec);
    return run;
  }

  // The names in BACKUP, in capitals as DOS names them, sorted.
  std::vector<std::string> BackupFiles() const {
    std::vector<std::string> names;
    DIR* backup = opendir((dir / "BACKUP").c_str());
    if (backup == nullptr) return names;
    while (const dirent* entry = readdir(backup)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.push_back(name);
    }
    closedir(backup);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::vector<std::string> entries;
};

// Today's DateStamp, mm-dd-yy.
inline std::string TodaysDateStamp() {
  const tm local = PinnedLocalTime();
  char text[16];
  strftime(text, sizeof text, "%m-%d-%y", &local);
  return text;
}

// The host clock's DateStamp now, for the installed programs, which have no
// other clock.
inline std::string HostDateStamp() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  strftime(text, sizeof text, "%m-%d-%y", &local);
  return text;
}

// A moment for VAULTIX_CLOCK that no host clock shows today.
inline constexpr const char* kForeignMoment = "2001-02-03 04:05:06";

// Every occurrence of `from` in text replaced by `to`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How many times piece occurs in text, overlaps counted.
inline size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The output modes: the command word and the Redirect it selects.
struct OutputModeCase {
  std::vector<std::string> args;
  std::string redirect;
};
inline const std::vector<OutputModeCase> kOutputModes = {
    {{}, " > NUL"}, {{"DISPLAY"}, " "}, {{"NODISPLAY"}, " > nul"}, {{"OTHER"}, ""}};
