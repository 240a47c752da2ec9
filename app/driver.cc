/*
 * Starts a backup: turns the arguments and the board's configuration into the shared run values,
 * takes the backup directory, then hands over to the copy-only or the archive run. Neither of
 * those returns, so RunBackup does not either. The functions that derive the stamp, redirect and
 * archive command depend on their arguments alone, which lets the configuration check reuse them.
 */
#include "app/driver.h"

#include <array>

#include "app/archive_run.h"
#include "app/backup_dir_lock.h"
#include "app/board_stop.h"
#include "app/copy_only_run.h"
#include "app/text_value.h"
#include "console/console.h"
#include "host/clock.h"
#include "host/dos_path.h"

namespace {

struct OutputWord {
  std::string_view command_word;
  OutputChoice choice;
};

// Compared in this order; the first match decides.
constexpr std::array kOutputWords = {
    OutputWord{"DISPLAY", {OutputMode::Display, " "}},
    OutputWord{"", {OutputMode::Default, " > NUL"}},
    OutputWord{"NODISPLAY", {OutputMode::NoDisplay, " > nul"}},
};
// An unknown word is no error: its redirect is empty, whereas DISPLAY gives a single blank.
constexpr OutputChoice kOtherWord{OutputMode::Other, ""};

struct ArchiverVerb {
  std::string_view archiver;
  std::string_view verb;
};

constexpr std::array kArchiverVerbs = {
    ArchiverVerb{"ZIP", "pkzip -ex "},
    ArchiverVerb{"ARJ", "arj a "},
    ArchiverVerb{"PAK", "pak a "},
};

void ShowBanner() {
  HoldOutput();
  ClearScreen();
  MoveCursor(2, 1);
  SetColours(11, 0);
  PrintLine("                               Vaultix v1.00");
  PrintLine("");
  SetColours(13, 0);
  PrintLine("                   PCBoard Essential Files Backup Utility");
  PrintLine("");
  SetColours(3, 0);
  PrintLine("                                 by Norvex");
  PrintLine("");
  PrintLine("");
  PrintLine("");
  ReleaseOutput();
}

}  // namespace

// Starts at 1 to leave out the program's name. The arguments "no" and "display" become "no
// display", which matches no output word.
std::string CommandTailOf(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) AppendText(tail, " ");
    AppendText(tail, argv[i]);
  }
  return tail;
}

// Only leading blanks go; a trailing one stays and keeps the word from matching. Nothing but
// blanks counts as no word.
std::string CommandWordOf(std::string_view command_tail) {
  const size_t start = command_tail.find_first_not_of(' ');
  return DosCapitals(start == std::string_view::npos ? "" : command_tail.substr(start));
}

std::string DateStampOf(std::string_view date_text) {
  // "03-15-2024" gives "03-15-24". The text needs at least two characters, or the second substr
  // throws.
  return Concat({date_text.substr(0, 5), "-", date_text.substr(date_text.size() - 2)});
}

OutputChoice OutputChoiceFor(std::string_view command_word) {
  for (const OutputWord& row : kOutputWords) {
    if (row.command_word == command_word) return row.choice;
  }
  return kOtherWord;
}

std::string ArchiveCommandFor(std::string_view archiver, std::string_view backup_dir,
                              std::string_view date_stamp) {
  for (const ArchiverVerb& row : kArchiverVerbs) {
    if (row.archiver == archiver) return Concat({row.verb, backup_dir, date_stamp, " "});
  }
  return "";
}

bool TakesCopyOnlyRun(std::string_view archiver) {
  // Exact capitals only: "none" goes to the archive run.
  return archiver == "NONE";
}

void RunBackup(int argc, const char* const* argv) {
  StartConsole();
  ShowBanner();
  RunValues& run = TheRunValues();
  run.CommandWord = CommandWordOf(CommandTailOf(argc, argv));
  Board board;
  if (const BoardError error = LoadBoard("", board)) StopForBoardError(error);
  run.DateStamp = DateStampOf(DateText());
  const OutputChoice output = OutputChoiceFor(run.CommandWord);
  run.Mode = output.mode;
  run.Redirect = output.redirect;
  run.ArchiveCommand = ArchiveCommandFor(board.config.Archiver, board.backup_dir, run.DateStamp);
  if (board.config.Archiver.empty()) {
    PrintLine("  No entry on archiver to use in config file: none, PAK,ZIP");
  }
  // Comes before either run, so that the tools they start share the lock.
  HoldBackupDirectoryForRun(board);
  if (TakesCopyOnlyRun(board.config.Archiver)) RunCopyOnly(board);
  RunArchive(board);
}
