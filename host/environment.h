// The settings the programs take from their environment.  Each entry is
// read here and nowhere else, by one rule.
#pragma once

#include <optional>
#include <string>

// Where private files go: TMPDIR when it is an absolute path, else "/tmp".
// A relative one would name another place once the current directory moves.
std::string TemporaryDirectory();

// DOSDRIVES as set ("C=/srv/pcb;D=/mnt/arc"); empty when unset or empty.
std::string DosDrivesSetting();

// COMSPEC as set, even when empty; nothing when unset.
std::optional<std::string> ComspecSetting();

// VAULTIX_TOOL_TIME_LIMIT: a whole number of seconds, from 1 up, written
// in digits only; nothing when unset or anything else, so that the caller's
// own limit holds.
std::optional<int> ToolTimeLimitSetting();

// VAULTIX_TOOL_STALL_LIMIT: how long a tool may move no byte, by the same
// rule as the time limit.
std::optional<int> ToolStallLimitSetting();
