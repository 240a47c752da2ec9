#include "app/copy_only_run.h"

#include "system/error_stop.h"

void RunCopyOnly() { EndRun(0); }
