#include "archives/board.h"

#include <unistd.h>

#include <array>

#include "app/backup_items.h"
#include "app/config_reader.h"
#include "app/driver.h"
#include "app/failure_reasons.h"
#include "app/run_values.h"
#include "archives/output.h"
#include "console/console.h"
#include "platform/common/tool.h"
#include "system/dos_path.h"
#include "system/failure_notes.h"
#include "system/file_locks.h"
#include "system/host_files.h"

namespace {

struct ArchiverWord {
  const char* word;
  Archiver archiver;
  const char* extension;
};

// As the backup run knows them: in capitals only.
constexpr std::array kArchiverWords = {
    ArchiverWord{"ZIP", Archiver::kZip, ".ZIP"},
    ArchiverWord{"ARJ", Archiver::kArj, ".ARJ"},
    ArchiverWord{"PAK", Archiver::kPak, ".PAK"},
    ArchiverWord{"NONE", Archiver::kNone, ""},
};

std::string LastPartOf(const std::string& dos_path) {
  const size_t separator = dos_path.find_last_of("\\/");
  return separator == std::string::npos ? dos_path : dos_path.substr(separator + 1);
}

// A backup run holds the directory for all its items.
constexpr int kRunWaitSeconds = 600;

}  // namespace

const char* WordOf(Archiver archiver) {
  for (const ArchiverWord& row : kArchiverWords) {
    if (row.archiver == archiver) return row.word;
  }
  return "";
}

const char* ExtensionOf(Archiver archiver) {
  for (const ArchiverWord& row : kArchiverWords) {
    if (row.archiver == archiver) return row.extension;
  }
  return "";
}

std::vector<Archiver> DatedFormats() {
  std::vector<Archiver> formats;
  if (TheBoard().archiver != Archiver::kNone) formats.push_back(TheBoard().archiver);
  for (const ArchiverWord& row : kArchiverWords) {
    if (row.archiver != Archiver::kNone && row.archiver != TheBoard().archiver) {
      formats.push_back(row.archiver);
    }
  }
  return formats;
}

BoardValues& TheBoard() {
  static BoardValues board;
  return board;
}

void LoadBoard(const std::string& config_path) {
  // The reader stops as the backup run stops; here that stop must leave the
  // terminal alone and report on standard error, with no key to wait for.
  StartConsoleWithoutTerminal(25, 80, /*stream_mode=*/true, STDERR_FILENO);
  ReportStopsAs("vaultix-archive");
  RunValues& run = Run();
  TakeOnBoardOwner(config_path.empty() ? "." : DirectoryOf(config_path));
  run.config = config_path.empty() ? LoadConfiguration() : LoadConfigurationFrom(config_path);
  BoardValues& board = TheBoard();
  board.board_dir = config_path.empty() ? "." : DirectoryOf(config_path);
  const std::string& word = run.config.Archiver;
  const ArchiverWord* known = nullptr;
  for (const ArchiverWord& row : kArchiverWords) {
    if (word == row.word) known = &row;
  }
  if (known == nullptr) {
    Fail("the configuration names the archiver \"" + word +
         "\", which the backup run does not know (ZIP, ARJ, PAK or NONE, in capitals)");
  }
  board.archiver = known->archiver;
  board.extension = known->extension;

  const std::string dos_dir = run.config.BackupDir;
  run.config.BackupDir = NormalisedBackupDir(dos_dir);
  board.backup_path = HostPathOf(dos_dir);
  board.backup_shown =
      dos_dir + " (" + (board.backup_path.empty() ? "no host path" : board.backup_path) + ")";
  board.backup_dir = board.backup_path.empty() ? -1 : OpenDirectory(board.backup_path);
  if (board.backup_dir < 0) {
    const std::string why = board.backup_path.empty() ? "does not exist" : SystemError();
    const std::string hint = UnmappedDriveHint(dos_dir);
    Fail("cannot open the backup directory " + board.backup_shown + ": " + why +
         (hint.empty() ? "" : "; hint: " + hint));
  }

  for (const BackupItem* item : kArchiveOrder) {
    ExpectedMember member;
    member.name = DosNameOf(LastPartOf(CopyPathOf(*item)));
    member.live_shown = SourcePathOf(*item);
    const HostPath live = HostPathFor(member.live_shown);
    member.live_path = live.path;
    member.live_ambiguity = live.ambiguity;
    board.members.push_back(member);
  }
}

void HoldBackupDirectory() {
  const BoardValues& board = TheBoard();
  if (TryLockDirectory(board.backup_dir)) return;
  const int seconds = LockWaitSeconds(kRunWaitSeconds);
  Note("the backup directory " + board.backup_shown + " is in use by a backup run; waiting up to " +
       std::to_string(seconds) + " seconds");
  if (!LockDirectoryWithin(board.backup_dir, seconds)) {
    Fail("the backup directory " + board.backup_shown + " was still in use after " +
         std::to_string(seconds) + " seconds; nothing done");
  }
}
