/*
 * Runs programs for the tool tests and prepares and inspects the files they work on. Built
 * programs are looked up by name and then take the same path as host programs, so both share one
 * time limit of 30 seconds. The file helpers report no failed system call, so a test sees such a
 * failure in its later checks.
 */
#include "platform/tests/tool_runs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

ProgramResult RunBuilt(const std::string& program, const std::vector<std::string>& args,
                       const std::string& directory, const std::vector<std::string>& env) {
  return RunHost(ProgramPath(program), args, directory, env);
}

ProgramResult RunHost(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& env) {
  ProgramRun run;
  run.program = program;
  run.args = args;
  run.directory = directory;
  run.env = env;
  run.timeout_seconds = 30;
  return RunProgram(run);
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is read in no fixed order; sorting by byte, capitals first, lets tests compare
  // whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime find out whether summer time applies; 0 would shift summer dates by an hour.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void SetModificationTime(const std::string& path, std::time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::time_t ModificationTime(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mtime;
}

std::string Canonical(const std::string& path) {
  return fs::canonical(path).string();
}
