#pragma once
// The backup without an archiver: copy each item into BackupDir.  Never
// returns.
[[noreturn]] void RunCopyOnly();
