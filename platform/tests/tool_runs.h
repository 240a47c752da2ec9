// Helpers for the tests that run the built tools in temporary directories.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// Runs the built program (vaultix-cmd, dupekit, ...) with its current
// directory set; env as ProgramRun's.
ProgramResult RunBuilt(const std::string& program, const std::vector<std::string>& args,
                       const std::string& directory, const std::vector<std::string>& env = {});

// Runs a host program (unzip, nomarch, the real arj) the same way.
ProgramResult RunHost(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& env = {});

// The names in a directory, hidden ones included, sorted.
std::vector<std::string> Entries(const std::string& directory);

// An executable /bin/sh script.
std::string WriteScript(const std::string& path, const std::string& body);

// A local time, and a file's modification time set to it.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
void SetModificationTime(const std::string& path, std::time_t when);
std::time_t ModificationTime(const std::string& path);

// The canonical form of a path (the tools see canonical current directories).
std::string Canonical(const std::string& path);
