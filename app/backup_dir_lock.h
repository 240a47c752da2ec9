// One run at a time per backup directory: two runs that share it would
// take each other's loose copies, or delete them, between copy and archive.
#pragma once

// Takes the lock on BackupDir, waiting a bounded time for a run that holds
// it, and shares it with the tools this run starts.  Stops the run with
// "Permission denied" when the other run keeps it past the wait.  A
// BackupDir that cannot be opened is left to the lines, which fail on it.
void HoldBackupDirectory();
