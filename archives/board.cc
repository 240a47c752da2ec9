/*
 * Loads and checks the board for the archive commands, opens its backup directory and holds it,
 * passing what goes wrong to Fail. Loading comes first: the hold works on the board it filled, and
 * DatedFormats counts on an unknown archiver having been refused there.
 */
#include "archives/board.h"

#include <array>

#include "archives/output.h"
#include "board/drive_hint.h"
#include "platform/common/tool.h"
#include "system/run_time_errors.h"

namespace {

// A backup run holds the directory for all its items.
constexpr int kRunWaitSeconds = 600;

constexpr std::array kFormats = {Archiver::kZip, Archiver::kArj, Archiver::kPak};

}  // namespace

std::vector<Archiver> DatedFormats(const Board& board) {
  std::vector<Archiver> formats;
  if (board.archiver != Archiver::kNone) formats.push_back(board.archiver);
  for (const Archiver format : kFormats) {
    // The board's own format is already in front: ARJ gives ARJ, ZIP, PAK, and NONE gives ZIP,
    // ARJ, PAK.
    if (format != board.archiver) formats.push_back(format);
  }
  return formats;
}

Board LoadBoardForArchives(const std::string& config_path, std::string* missing) {
  Board board;
  if (const BoardError error = LoadBoard(config_path, board)) {
    const std::string stop = " (error " + std::to_string(error.number) + ": " +
                             std::string(ErrorMessage(error.number)) + ")";
    Fail(error.reason + stop + (error.hint.empty() ? "" : "\n" + error.hint), error.number);
  }
  if (board.archiver == Archiver::kUnknown) {
    Fail("the configuration names the archiver \"" + board.config.Archiver +
         "\", which the backup run does not know (ZIP, ARJ, PAK or NONE, in capitals)");
  }
  if (const BoardError error = OpenBackupDirectory(board)) {
    // Covers the directory alone; an unreadable configuration or unknown archiver goes to Fail
    // even when missing is given.
    if (missing != nullptr) {
      *missing = error.reason;
      return board;
    }
    const std::string hint = UnmappedDriveHint(board.config.BackupDir);
    Fail(error.reason + (hint.empty() ? "" : "; hint: " + hint));
  }
  return board;
}

void HoldBackupDirectoryForArchives(const Board& board) {
  if (BoardError error = HoldBackupDirectory(board, kRunWaitSeconds, Note)) {
    Fail(error.reason + "; nothing done");
  }
}
