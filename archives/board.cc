#include "archives/board.h"

#include "archives/output.h"
#include "platform/common/tool.h"

namespace {

// A backup run holds the directory for all its items.
constexpr int kRunWaitSeconds = 600;

}  // namespace

Board LoadBoardForArchives(const std::string& config_path) {
  Board board;
  if (const BoardError error = LoadBoard(config_path, board)) {
    Fail(error.hint.empty() ? error.reason : error.reason + "\n" + error.hint, error.number);
  }
  if (board.archiver == Archiver::kUnknown) {
    Fail("the configuration names the archiver \"" + board.config.Archiver +
         "\", which the backup run does not know (ZIP, ARJ, PAK or NONE, in capitals)");
  }
  if (const BoardError error = OpenBackupDirectory(board)) Fail(error.reason);
  return board;
}

void HoldBackupDirectoryForArchives(const Board& board) {
  if (BoardError error = HoldBackupDirectory(board, kRunWaitSeconds, Note)) {
    Fail(error.reason + "; nothing done");
  }
}
