// vaultix-archive reads a ZIP archive as pkzip does: an archive that the
// next night's pkzip would refuse to update fails vaultix-archive's test,
// for the same reason.
#include <gtest/gtest.h>

#include "platform/tests/hostile_zips.h"
#include "tests/archives/dated_board.h"

namespace {

struct Verdicts {
  ProgramResult pkzip, verify;
};

// What pkzip says when asked to add to the archive, and what verify says of it.
Verdicts VerdictsOn(const DatedBoard& board, const std::string& stamp) {
  WriteFile(board.Backup("EXTRA"), "e");
  Verdicts verdicts;
  verdicts.pkzip = RunProgram({.program = ProgramPath("pkzip"),
                               .args = {"-ex", stamp, "EXTRA"},
                               .directory = board.board.dir / "BACKUP"});
  verdicts.verify = board.Tool({"verify", stamp});
  return verdicts;
}

void ExpectBothRefuse(const Verdicts& verdicts, const std::string& reason) {
  EXPECT_EQ(verdicts.pkzip.exit_status, 1) << verdicts.pkzip.errors;
  EXPECT_NE(verdicts.pkzip.errors.find(reason), std::string::npos) << verdicts.pkzip.errors;
  EXPECT_EQ(verdicts.verify.exit_status, 1) << verdicts.verify.output;
  EXPECT_NE(verdicts.verify.errors.find(reason), std::string::npos) << verdicts.verify.errors;
}

TEST(OneZipReaderTest, AHostileArchiveIsRefusedByPkzipAndFailsVerifyForOneReason) {
  DatedBoard board("ZIP");
  const std::string stamp = TodaysDateStamp();
  const std::string name = board.BackUp(stamp);
  const std::string good = ReadFile(board.Backup(name));
  for (const HostileZip& hostile : HostileZipsOf(good)) {
    SCOPED_TRACE(hostile.why);
    std::string bytes = good;
    hostile.damage(bytes);
    WriteFile(board.Backup(name), bytes);
    ExpectBothRefuse(VerdictsOn(board, stamp), hostile.reason);
    EXPECT_EQ(ReadFile(board.Backup(name)), bytes);
  }
  WriteFile(board.Backup(name), good);
  const Verdicts whole = VerdictsOn(board, stamp);
  EXPECT_EQ(whole.verify.exit_status, 0) << whole.verify.output;
  EXPECT_EQ(whole.pkzip.exit_status, 0) << whole.pkzip.errors;
}

// Another tool's archive of the ten files with ZIP64 records: unzip reads
// it, but the next night's pkzip would not update it.
TEST(OneZipReaderTest, AnArchiveWithZip64RecordsFailsVerifyAsPkzipRefusesIt) {
  DatedBoard board("ZIP");
  const std::string stamp = TodaysDateStamp();
  const std::string name = board.BackUp(stamp);
  const std::string work = board.board.dir.MakeDir("unpacked");
  ASSERT_EQ(
      RunProgram({.program = "/usr/bin/unzip", .args = {"-q", board.Backup(name), "-d", work}})
          .exit_status,
      0);
  ASSERT_EQ(remove(board.Backup(name).c_str()), 0);
  std::vector<std::string> args = {"-q", "-fz", "-X", board.Backup(name)};
  for (const std::string& member : NamesIn(work)) args.push_back(member);
  ASSERT_EQ(RunProgram({.program = "/usr/bin/zip", .args = args, .directory = work}).exit_status,
            0);
  ASSERT_EQ(
      RunProgram({.program = "/usr/bin/unzip", .args = {"-tq", board.Backup(name)}}).exit_status,
      0);
  ExpectBothRefuse(VerdictsOn(board, stamp), "holds ZIP64 records, which pkzip does not update");
}

}  // namespace
