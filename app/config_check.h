// vaultix --check: what a run would use, read through the run's own reader
// and path rules, without running a line or appending a record.
#pragma once

// Prints each entry, the host path it becomes and what is there, the
// interpreter and whether the backup directory takes the copies; returns
// the exit status: 0 when a run would find everything, 1 otherwise.
int CheckConfiguration();
