// Why an item was not backed up, one line each on standard error, and a
// hint after the items where a known trap failed every copy.
#pragma once

#include <string>
#include <string_view>

#include "app/backup_items.h"
#include "app/line_run.h"
#include "board/drive_hint.h"

// "MAIN\USERS (/srv/pcb/PCB/MAIN/USERS)": a path as the configuration names
// it and the host path it became, or why it became none.
std::string NamedOnHost(std::string_view dos_path);

// The reason is what the line's tools wrote, else what the host says of the
// files the line names.
void NoteCopyFailed(const Board& board, const BackupItem& item, const LineRun& run);
void NoteArchiveFailed(const Board& board, const BackupItem& item, const LineRun& run);
void NoteCopyLeft(const Board& board, const BackupItem& item, const LineRun& run);

// After the items, given how many copies were made: when none was, a hint
// for a DOS drive that DOSDRIVES does not map; when any failed, one for a
// backup directory that does not exist.
void NoteHintsAfterItems(const Board& board, size_t copies_failed, size_t items);
