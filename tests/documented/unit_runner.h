// A oneshot service unit's command lines carried out the way systemd sets up
// each one: a clean environment with Environment= and EnvironmentFile=, the
// unit's WorkingDirectory= and UMask=, standard input from /dev/null, and
// StandardOutput=/StandardError= opened anew for every command line (a
// truncate: file is truncated again for each). systemd itself does not run
// here, so this cannot show User=, the sandboxing, LogsDirectory='s
// creation, that systemd opens a file: or truncate: output as root, or the
// timers firing; the runs are as the test's own user.
#pragma once

#include <map>
#include <string>
#include <vector>

enum class UnitResult { kSucceeded, kFailed, kSkipped };

struct UnitRun {
  UnitResult result = UnitResult::kFailed;
  std::string journal;  // what went to the journal: the lines' output, and why it failed
};

// Carries out the unit's text, in the order systemd runs its lines:
// ExecCondition=, ExecStartPre=, ExecStart=, ExecStartPost=, then
// ExecStopPost= whatever happened. `env` is added to systemd's clean
// environment, as a manager's own environment would be.
UnitRun RunServiceUnit(const std::string& unit, const std::vector<std::string>& env = {});

// The values of KEY= in the unit, in order, comments left out.
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key);

// Every order systemd may start these units in when their jobs are queued
// together (two timers elapsing at the same boot): the orders that keep each
// unit's After= and Before= among them. Keyed by the units' names.
std::vector<std::vector<std::string>> OrdersSystemdMayChoose(
    const std::map<std::string, std::string>& units);
