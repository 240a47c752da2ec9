#include "app/archive_run.h"

#include "system/error_stop.h"

void RunArchive() { EndRun(0); }
