/*
 * Prepares the board that the subcommands share: the configuration is loaded, the archiver
 * checked, and only then the backup directory opened. Holding that directory is a separate, later
 * step, since it needs the open directory.
 */
#include "archives/common/board.h"

#include <array>

#include "archives/common/output.h"
#include "board/drive_hint.h"

namespace {

// A backup run holds the directory for all its items.
constexpr int kRunWaitSeconds = 600;

constexpr std::array kFormats = {Archiver::kZip, Archiver::kArj, Archiver::kPak};

}  // namespace

std::vector<Archiver> DatedFormats(const Board& board) {
  std::vector<Archiver> formats;
  // NONE makes no dated archive and is left out. A board on ARJ gives ARJ, ZIP, PAK; one on NONE
  // gives ZIP, ARJ, PAK.
  if (board.archiver != Archiver::kNone) formats.push_back(board.archiver);
  for (const Archiver format : kFormats) {
    if (format != board.archiver) formats.push_back(format);
  }
  return formats;
}

ArchiveError LoadBoardForArchives(const std::string& config_path, Board& board,
                                  std::string* missing) {
  if (const BoardError error = LoadBoard(config_path, board)) return FailureOf(error);
  if (board.archiver == Archiver::kUnknown) {
    return Failure("the configuration names the archiver \"" + board.config.Archiver +
                   "\", which the backup run does not know (ZIP, ARJ, PAK or NONE, in capitals)");
  }
  if (const BoardError error = OpenBackupDirectory(board)) {
    // A caller that passes missing gets success here and must look at that text before using
    // backup_fd.
    if (missing != nullptr) {
      *missing = error.reason;
      return {};
    }
    // Built from the reason alone, so the status is kFoundProblem and not the board's error
    // number.
    ArchiveError failed = Failure(error.reason);
    const std::string hint = UnmappedDriveHint(board.config.BackupDir);
    if (!hint.empty()) failed.hint = "hint: " + hint;
    return failed;
  }
  return {};
}

ArchiveError HoldBackupDirectoryForArchives(const Board& board) {
  if (BoardError error = HoldBackupDirectory(board, kRunWaitSeconds, Note)) {
    return Failure(error.reason + "; nothing done");
  }
  return {};
}
