// vaultix-archive with the archiver NONE, with other users' files in the
// backup directory, and with command lines and configurations it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/archives/dated_board.h"

namespace {

// With NONE there is no dated file to name, so BackUp returns an empty string and the copies are
// addressed by member name. The stages depend on their order: list and the first verify need all
// ten copies, while everything after the unlink works on nine.
TEST(ArchiveToolCopiesTest, WithNoneTheLastRunsCopiesAreListedVerifiedAndExtracted) {
  DatedBoard board("NONE");
  board.BackUp("");
  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 0) << list.errors;
  // LineWith returns the whole line around its text, so the ten and the result must stand in the
  // row of the copies itself. If no line matched it would return an empty string, and the search
  // would fail.
  EXPECT_NE(LineWith(list.output, "(copies)").find("10  passed"), std::string::npos) << list.output;

  // The live file now differs from its copy. That is expected after any day's work, so verify has
  // to mention it in the member's row and still exit 0.
  WriteFile(board.Live("MAIN.PTH"), "changed since");
  const ProgramResult verify = board.Tool({"verify"});
  EXPECT_EQ(verify.exit_status, 0) << verify.output << verify.errors;
  EXPECT_NE(LineWith(verify.output, "MAIN.PTH ").find("changed since"), std::string::npos);
  // No CRC is claimed for copies that have none; it says what was compared.
  EXPECT_EQ(verify.output.find("CRC right"), std::string::npos) << verify.output;
  EXPECT_NE(verify.output.find("compared byte for byte with\nits live file"), std::string::npos)
      << verify.output;

  // A missing copy, unlike a changed live file, is a failure: exit 1, with the reason on standard
  // error even under --quiet.
  ASSERT_EQ(unlink(board.Backup("USERS.IBK").c_str()), 0);
  const ProgramResult incomplete = board.Tool({"verify", "--quiet"});
  EXPECT_EQ(incomplete.exit_status, 1);
  EXPECT_NE(incomplete.errors.find("USERS.IBK is missing"), std::string::npos);

  // Three spellings of one name meet here: the argument is lower case, the extracted file is
  // USERS.INF as archives store it, and the live file is USERS.inf.
  const ProgramResult extract = board.Tool({"extract", "users.inf"});
  ASSERT_EQ(extract.exit_status, 0) << extract.errors;
  EXPECT_EQ(ReadFile(board.board.dir / "COPIES/USERS.INF"), ReadFile(board.Live("USERS.inf")));

  const ProgramResult prune = board.Tool({"prune", "--keep-days", "0"});
  EXPECT_EQ(prune.exit_status, 0);
  EXPECT_NE(prune.output.find("nothing to prune"), std::string::npos);
  // Ten copies less the USERS.IBK unlinked above make nine, so prune removed nothing even with
  // --keep-days 0. The extracted file does not count, as it went to COPIES.
  EXPECT_EQ(NamesIn(board.board.dir / "BACKUP").size(), 9u);
  // A date is refused as a wrong command line, status 2, and not as an archive that was looked for
  // and not found, which gives 1.
  EXPECT_EQ(board.Tool({"verify", "12-24-26"}).exit_status, 2) << "copies have no date";
}

TEST(ArchiveToolCopiesTest, AnArchiveOfAnotherUserIsNeitherReadNorRemoved) {
  // The tool runs as root too, so file permissions would not stop it from reading the archive. The
  // refusals below must therefore come from looking at the owner.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  DatedBoard board("ZIP");
  // At 30 days this archive is well outside the --keep-days 7 used below, so only its owner can
  // keep it from being pruned. The one made next, a day old, is the board's own and stays within
  // the rule.
  const std::string theirs = board.BackUp(StampDaysAgo(30));
  ASSERT_EQ(chown(board.Backup(theirs).c_str(), 65534, 65534), 0);
  board.BackUp(StampDaysAgo(1));

  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 1);
  EXPECT_NE(LineWith(list.output, theirs).find("belongs to another user"), std::string::npos)
      << list.output;
  const ProgramResult verify = board.Tool({"verify", theirs});
  EXPECT_EQ(verify.exit_status, 1);
  EXPECT_NE(verify.errors.find("belongs to another user"), std::string::npos) << verify.errors;
  const ProgramResult prune = board.Tool({"prune", "--keep-days", "7"});
  // Skipping a foreign archive is no failure for prune, which exits 0 and names the file on
  // standard error, whereas list and verify exit 1 over it.
  EXPECT_EQ(prune.exit_status, 0);
  EXPECT_NE(prune.errors.find(theirs + " belongs to another user"), std::string::npos);
  EXPECT_TRUE(board.board.dir.Exists("BACKUP/" + theirs));
}

TEST(ArchiveToolCopiesTest, ALinkNamedAsAnArchiveIsNeitherFollowedNorRemoved) {
  DatedBoard board("PAK");
  const std::string made = board.BackUp(StampDaysAgo(1));
  // Another user points an old date's name at the board's user file.
  const std::string link = board.Backup(StampDaysAgo(90) + ".PAK");
  // The link leads to a whole archive, so a tool that followed it would list and verify the old
  // date successfully. Its absence from the list and the failed verify show that it was not
  // followed.
  ASSERT_EQ(symlink(board.Backup(made).c_str(), link.c_str()), 0);
  const ProgramResult list = board.Tool({"list"});
  EXPECT_EQ(list.exit_status, 0) << list.errors;
  EXPECT_EQ(list.output.find(StampDaysAgo(90)), std::string::npos) << list.output;
  EXPECT_EQ(board.Tool({"verify", StampDaysAgo(90)}).exit_status, 1);
  // Made only now, so that list above saw a single real archive. It gives prune something it must
  // remove, which shows that the link was not spared merely because prune did nothing.
  const std::string older = board.CopyAs(made, StampDaysAgo(2));
  const ProgramResult prune = board.Tool({"prune", "--keep-days", "0", "--keep-last", "0"});
  EXPECT_EQ(prune.exit_status, 0) << prune.errors;
  struct stat info {};
  // lstat looks at the link itself. stat would follow it to the archive that prune keeps, and
  // would then report a regular file.
  EXPECT_EQ(lstat(link.c_str(), &info), 0) << "the link stays";
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + older)) << "keep-last 0 keeps nothing else";
  EXPECT_TRUE(board.board.dir.Exists("BACKUP/" + made)) << "but the newest";
}

// One command line with the exit status it must give and a piece of text that standard error must
// contain. An empty text is found in any output, so such a row checks the status alone.
struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* says;
};

TEST(ArchiveToolUsageTest, WrongCommandLinesAreRefusedWithTheirReason) {
  DatedBoard board("ZIP");
  // The rows that get past the argument checks need a real archive: list has to succeed with 0,
  // and verify 01-01-99 has to fail for that date and not for an empty directory.
  board.BackUp(StampDaysAgo(1));
  // Status 2 is for a command line refused as written, 1 for a valid request that fails. So
  // 24-12-26, whose month would be 24, gives 2, while the well-formed 01-01-99 gives 1.
  const UsageCase cases[] = {
      {{}, 2, "no subcommand"},
      {{"rescue"}, 2, "unknown subcommand rescue"},
      {{"restore"}, 2, "restore needs the DATE"},
      {{"list", "--quiet"}, 2, "--quiet belongs to verify"},
      {{"prune"}, 2, "prune needs a rule"},
      {{"prune", "--keep-weekly", "x"}, 2, "--keep-weekly takes a whole number"},
      {{"list", "--keep-monthly", "3"}, 2, "belong to prune"},
      {{"prune", "--keep-days", "-1"}, 2, "whole number"},
      {{"prune", "--keep-days", "7", "--force"}, 2, "--force belongs to extract and restore"},
      {{"extract", "--dry-run"}, 2, "--dry-run belongs to prune, restore and offsite --prune"},
      {{"offsite", "--to", "r:x", "--dry-run"}, 2, "--dry-run belongs to prune, restore and"},
      {{"list", "--max-age", "26"}, 2, "--max-age belongs to verify and status"},
      {{"verify", "--prometheus"}, 2, "--prometheus belongs to status"},
      {{"status", "--max-age", "x"}, 2, "whole number"},
      {{"offsite", "--to", "r:x"}, 2, "offsite needs --recipients FILE and --signing-key KEY"},
      {{"offsite", "--recipients", "f", "--signing-key", "k"}, 2, "offsite needs --to REMOTE:PATH"},
      {{"offsite", "--to", "r:x", "--check"}, 2, "offsite --check takes --to REMOTE:PATH and"},
      {{"offsite", "--to", "r:x", "--check", "--verify-key", "k", "--signing-key", "k"},
       2,
       "offsite --check takes --to REMOTE:PATH and --verify-key KEY.pub alone"},
      {{"offsite", "--to", "r:x", "--recipients", "f", "--signing-key", "k", "--verify-key", "k"},
       2,
       "--verify-key belongs to offsite --check and fetch"},
      {{"offsite", "--to", "r:x", "--recipients", "f", "--keep-days", "3"}, 2, "offsite --prune"},
      {{"offsite", "--to", "r:x", "--recipients", "f", "--prune"}, 2, "needs a --keep rule"},
      {{"fetch", "12-01-26", "--from", "r:x"}, 2, "fetch needs --from REMOTE:PATH, --identity"},
      {{"fetch", "12-01-26", "--from", "r:x", "--identity", "k"}, 2, "and --verify-key KEY.pub"},
      {{"fetch", "12-01-26", "--from", "r:", "--identity", "k", "--to", "d", "--into-backup"},
       2,
       "not both"},
      {{"list", "--identity", "k"}, 2, "belong to fetch"},
      // The first group refused in the groups' order, not the arguments'.
      {{"list", "--keep-last", "2", "--to", "d", "--quiet"}, 2, "--quiet belongs to verify"},
      // An empty value is the option not given; an option given once is.
      {{"list", "--to", ""}, 0, ""},
      {{"list", "--to", "d", "--to", ""}, 2, "--to belongs to extract, offsite and fetch"},
      {{"extract"}, 2, "needs the DATE"},
      {{"verify", "24-12-26"}, 2, "no date mm-dd-yy"},
      {{"verify", "--to"}, 2, "--to needs a value"},
      {{"verify", "01-01-99"}, 1, "no archive of 01-01-99"},
  };
  for (const UsageCase& c : cases) {
    const ProgramResult result = board.Tool(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.says;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
  }
}

TEST(ArchiveToolUsageTest, TheConfigurationIsReadAsTheBackupRunReadsIt) {
  DatedBoard board("ARJ");
  board.BackUp(StampDaysAgo(1));
  // Renamed and not deleted, because the same configuration is read again below through --config.
  ASSERT_EQ(
      rename((board.board.dir / "vaultix.cfg").c_str(), (board.board.dir / "other.cfg").c_str()),
      0);
  // One line in the tool's own name, with the backup run's error number.
  const ProgramResult missing = board.Tool({"list"});
  EXPECT_EQ(missing.exit_status, 53) << "the backup run's File not found";
  // The whole of standard error is compared, so an additional line or a second prefix would fail
  // here.
  EXPECT_EQ(missing.errors, "vaultix-archive: cannot open vaultix.cfg (" +
                                (board.board.dir / "vaultix.cfg") +
                                "): No such file or directory (error 53: File not found)\n");
  EXPECT_EQ(missing.output, "");
  // The name is relative and is found because Tool runs the program in the board's directory. The
  // option stands before the subcommand.
  const ProgramResult other = board.Tool({"--config", "other.cfg", "verify", "--quiet"});
  EXPECT_EQ(other.exit_status, 0) << other.errors;

  // The entry at index 3 is the archiver. In lower case it is not recognised, and the exit status
  // is a plain 1, not an error number as with 53 above and 62 below.
  board.board.entries[3] = "arj";
  board.board.WriteConfig();
  const ProgramResult unknown = board.Tool({"list"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_NE(unknown.errors.find("does not know"), std::string::npos) << unknown.errors;
  // These two lines end in a bare line feed, and the message expected below counts 1 entry, not 2.
  // The table in the next test writes its two entries with CR LF.
  WriteFile(board.board.dir / "vaultix.cfg", "BACKUP\nMAIN\\USERS\n");
  const ProgramResult short_file = board.Tool({"list"});
  EXPECT_EQ(short_file.exit_status, 62);
  EXPECT_NE(LineWith(short_file.errors, "ends after 1 entry; 13 are needed")
                .find("(error 62: Input past end of file)"),
            std::string::npos)
      << short_file.errors;
  EXPECT_EQ(short_file.errors.find("in module"), std::string::npos) << short_file.errors;

  // A board copied from a DOS machine, run without DOSDRIVES: the hint vaultix gives,
  // on a line of its own as every hint.
  board.board.entries[0] = "C:\\PCB\\BACKUP";
  // Puts back a known archiver, so that the unmapped drive is the only thing left to stop the run.
  board.board.entries[3] = "ARJ";
  board.board.WriteConfig();
  // Tool appends this setting after its own DOSDRIVES=C=..., so the program is handed the name
  // twice and the later value has to win. Otherwise C: would be mapped and no hint given.
  const ProgramResult unmapped = board.Tool({"list"}, {"DOSDRIVES=D=/nowhere"});
  EXPECT_EQ(unmapped.exit_status, 1);
  // The newline that opens the searched text makes the hint start a line of its own, after at
  // least one other line.
  EXPECT_NE(unmapped.errors.find("\nhint: drive C: of C:\\PCB\\BACKUP is not mapped "
                                 "(DOSDRIVES=D=/nowhere does not map it); set DOSDRIVES"),
            std::string::npos)
      << unmapped.errors;
}

// A configuration that cannot be read ends vaultix-archive with the same
// reason and "(error N: message)" as the backup run's own --check, in the
// one way both build it.
TEST(ArchiveToolUsageTest, AnUnreadableConfigurationIsSaidAsTheBackupRunSaysIt) {
  // The error number serves twice: it is the exit status expected of vaultix-archive and the
  // number inside the text that must end its message.
  struct Case {
    const char* what;
    const char* config;  // nullptr: none at all
    int error;
    const char* stop;
  };
  const Case cases[] = {
      {"missing", nullptr, 53, " (error 53: File not found)\n"},
      {"two entries", "BACKUP\r\nMAIN\\USERS\r\n", 62, " (error 62: Input past end of file)\n"},
  };
  for (const Case& c : cases) {
    // Each row gets a new board, because the configuration is removed or replaced in it.
    DatedBoard board("ZIP");
    const std::string config = board.board.dir / "vaultix.cfg";
    ASSERT_EQ(unlink(config.c_str()), 0);
    if (c.config != nullptr) WriteFile(config, c.config);
    const ProgramResult archive = board.Tool({"list"});
    // Started directly, since Tool only runs vaultix-archive. Directory and DOSDRIVES are the same
    // as Tool sets, so the paths in both messages can agree.
    const ProgramResult check = RunProgram({.program = ProgramPath("vaultix"),
                                            .args = {"--check"},
                                            .directory = board.board.dir.path(),
                                            .env = {"DOSDRIVES=C=" + board.board.dir.path()}});
    EXPECT_EQ(archive.exit_status, c.error) << c.what;
    // Must hold before going on: the prefix "vaultix-archive: " is 17 characters long, and
    // substr(17) below cuts off exactly that and would throw on a shorter text.
    ASSERT_EQ(archive.errors.rfind("vaultix-archive: ", 0), 0u) << c.what << archive.errors;
    EXPECT_TRUE(archive.errors.ends_with(c.stop)) << c.what << archive.errors;
    // The reason with its newline is put behind the other program's prefix and searched for, not
    // compared whole, so --check may print other lines around it.
    EXPECT_NE(check.errors.find("vaultix: " + archive.errors.substr(17)), std::string::npos)
        << c.what << "\n"
        << check.errors << archive.errors;
  }
}

// The lines of a text that would not fit a terminal of 80 columns.
std::string LinesWiderThan80(const std::string& text) {
  std::string wide;
  size_t start = 0;
  // The width is the distance from a line's start to its newline, in bytes. With start 0, a
  // newline at 80 means 80 characters and passes; one at 81 adds the line to the result. Text
  // after the last newline is not measured.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end - start > 80) wide += text.substr(start, end - start + 1);
  // The lines themselves are returned, not a count, so that a failed comparison with "" prints the
  // offending ones.
  return wide;
}

// Each subcommand answers --help and -h with its own usage, in 80 columns.
TEST(ArchiveToolUsageTest, EverySubcommandHasItsHelp) {
  DatedBoard board("ZIP");
  for (const char* subcommand : {"", "list", "verify", "status", "extract", "restore", "prune"}) {
    for (const char* option : {"--help", "-h"}) {
      std::vector<std::string> args;
      // The empty name stands for the tool without a subcommand. Passing it on would hand the
      // program an empty argument instead of none.
      if (*subcommand != '\0') args.push_back(subcommand);
      args.push_back(option);
      const ProgramResult help = board.Tool(args);
      SCOPED_TRACE(std::string(subcommand) + " " + option);
      EXPECT_EQ(help.exit_status, 0) << help.errors;
      EXPECT_EQ(help.output.rfind("Usage: vaultix-archive ", 0), 0u) << help.output;
      // Shows that the usage is the subcommand's own. For the empty name the search succeeds at
      // once, so there the prefix check above does the work.
      EXPECT_NE(help.output.find(std::string(subcommand)), std::string::npos);
      EXPECT_EQ(LinesWiderThan80(help.output), "");
    }
  }
}

// Every program's help fits a terminal of 80 columns.
TEST(ArchiveToolUsageTest, EveryProgramsHelpFitsEightyColumns) {
  for (const char* program :
       {"vaultix", "vaultix-archive", "vaultix-cmd", "dupekit", "pkzip", "arj", "pak"}) {
    // Run without a board or a directory of its own: help must not depend on a configuration being
    // there.
    const ProgramResult help = RunProgram({.program = ProgramPath(program), .args = {"--help"}});
    EXPECT_EQ(help.exit_status, 0) << program;
    EXPECT_EQ(LinesWiderThan80(help.output), "") << program;
  }
}

// Every program answers --help and --version alone the same way: the text
// on standard output, nothing on standard error, exit 0.
TEST(ArchiveToolUsageTest, EveryProgramAnswersHelpAndVersionAlike) {
  // The names are taken as std::string, not as const char*, so that the expected texts can be
  // joined with + below.
  for (const std::string program :
       {"vaultix", "vaultix-archive", "vaultix-cmd", "dupekit", "pkzip", "arj", "pak"}) {
    const ProgramResult help = RunProgram({.program = ProgramPath(program), .args = {"--help"}});
    EXPECT_EQ(help.exit_status, 0) << program;
    // The space after the name matters: without it, "Usage: vaultix" would also accept the usage
    // of vaultix-archive. rfind with position 0 only matches at the very start.
    EXPECT_EQ(help.output.rfind("Usage: " + program + " ", 0), 0u) << help.output;
    EXPECT_EQ(help.errors, "") << program;
    const ProgramResult version =
        RunProgram({.program = ProgramPath(program), .args = {"--version"}});
    EXPECT_EQ(version.exit_status, 0) << program;
    // Compared whole, so every program has to give the same version in a single line with nothing
    // after it.
    EXPECT_EQ(version.output, program + " (Vaultix) 1.00\n");
    EXPECT_EQ(version.errors, "") << program;
  }
}

}  // namespace
