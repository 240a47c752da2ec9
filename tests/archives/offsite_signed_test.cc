// Off-site copies on the nights they exist for: the board's machine lost
// after a month of copies, and a remote whose holder plants copies of their
// own, moves signatures or puts older copies back.  Each is played to the
// end: what fetch places, what --check reports, what the next offsite sends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/archives/offsite_fixture.h"

namespace {

// Sends archives of real backup runs to the SFTP remote, then alters the remote's directory on
// disk, behind rclone's back, and runs the archiver against the result. The usual path is BackUp,
// Offsite, the change, Check, Fetch and Offsite again, where each refusal must leave nothing on
// the board and the next run must make the remote good. Check and Offsite can use the board's
// record of what was sent; Fetch has to manage with the identity and the verify key. The helpers
// here add a copy encrypted without the signing key, and the loss of the board's archives.
class SignedOffsiteTest : public OffsiteTest {
 protected:
  // age -R as anyone holding the public key runs it.
  void EncryptToPublicKey(const std::string& plain, const std::string& into) const {
    const std::string plain_file = sysop / "plain";
    WriteFile(plain_file, plain);
    const ProgramResult made =
        RunProgram({.program = "/usr/bin/age", .args = {"-R", recipients, "-o", into, plain_file}});
    // ASSERT_ returns from the function it stands in, which is why this helper returns void. It
    // does not end the test that called it.
    ASSERT_EQ(made.exit_status, 0) << made.errors;
  }
  void EmptyBackupDirectory() const {
    // This removes whatever lies in BACKUP, not only archives. unlink() refuses a directory, so
    // BACKUP may hold plain files only.
    for (const std::string& name : NamesIn(board.board.dir / "BACKUP")) {
      ASSERT_EQ(unlink(board.Backup(name).c_str()), 0) << name;
    }
  }
};

TEST_P(SignedOffsiteTest, AMonthSentComesBackVerifiedAndRestoredForEveryDayAfterTheMachineIsLost) {
  constexpr int kDays = 30;
  // The index is the age in days, so there is one more slot than days and slot 0 stays empty. The
  // loop counts down from 30 so that the archives are made oldest first, as on a real board.
  std::vector<std::string> users(kDays + 1), names(kDays + 1);
  for (int days = kDays; days >= 1; --days) {
    users[days] = "the user file as it was " + std::to_string(days) + " days ago\n";
    board.board.dir.Write("MAIN/USERS", users[days]);
    names[days] = board.BackUp(StampDaysAgo(days));
  }
  // No run came between the backups, so this one has to send all thirty archives, not just the
  // newest.
  const ProgramResult sent = Offsite();
  ASSERT_EQ(sent.exit_status, 0) << sent.errors;
  ASSERT_EQ(AtRemote().size(), static_cast<size_t>(kDays));

  // The disk is lost with the record of what was sent and the signing key.
  EmptyBackupDirectory();
  // Fetch must work with only what the sysop keeps off the machine, so the signing key goes before
  // the first fetch.
  ASSERT_EQ(unlink(signing_key.c_str()), 0);
  for (int days = kDays; days >= 1; --days) {
    const std::string stamp = StampDaysAgo(days);
    const ProgramResult fetched = Fetch(stamp, {"--into-backup"});
    ASSERT_EQ(fetched.exit_status, 0) << stamp << ": " << fetched.errors;
    const ProgramResult verified = Archive({"verify", stamp, "--quiet"});
    EXPECT_EQ(verified.exit_status, 0) << stamp << ": " << verified.output << verified.errors;
    // Before each restore the live file holds another day's text: day 1's when day 30 is restored,
    // day 30's when day 29 is. The comparison below therefore holds only if this restore wrote the
    // right day. --force is there because the live file exists.
    const ProgramResult restored = Archive({"restore", stamp, "USERS", "--force"});
    ASSERT_EQ(restored.exit_status, 0) << stamp << ": " << restored.errors;
    EXPECT_EQ(ReadFile(board.Live("USERS")), users[days]) << stamp;
  }
  const ProgramResult listed = Archive({"list"});
  EXPECT_EQ(listed.exit_status, 0) << listed.output << listed.errors;
  for (int days = 1; days <= kDays; ++days) {
    EXPECT_NE(listed.output.find(names[days]), std::string::npos) << listed.output;
  }
}

// What anyone with the public key can do: a ZIP of their own, of the same
// size, encrypted to it, put over the remote's copy; on an SFTP server that
// gives hashes, and on one without a shell, which gives none.
TEST_P(SignedOffsiteTest, ACopyPlantedWithThePublicKeyIsNeverPlacedIsReportedAndIsSentAgain) {
  // Both boards get 65536 bytes that do not shrink, from different seeds, so the two archives
  // differ in content but not in size. A compressible file could give them different sizes and
  // make the change easy to see.
  board.board.dir.Write("MAIN/USERS", Incompressible(64 << 10));
  const std::string name = board.BackUp(StampDaysAgo(1));
  const std::string own_users = ReadFile(board.Live("USERS"));
  DatedBoard attacker(GetParam());
  attacker.board.dir.Write("MAIN/USERS", Incompressible(64 << 10, 42));
  const std::string planted = attacker.BackUp(StampDaysAgo(1));
  const std::string copy = RemoteCopy(name + ".age");
  const std::string aside = board.board.dir / "aside";

  // The first round runs with the server's default settings, the second with its hash commands
  // turned off. Both use the same root, so the second starts from the good copy that the first one
  // left.
  for (const char* settings : {"", "md5sum_command = none\nsha1sum_command = none\n"}) {
    const std::string kind = *settings == '\0' ? "hashes" : "no hashes";
    server->Stop();
    // The first two letters of kind name the directories: work-ha and work-no here, fetched-ha and
    // fetched-no below. The rounds need separate fetch directories, since the first ends with a
    // good fetch into its own and the second expects none there before its refusals.
    server = std::make_unique<SftpServer>(side / "root", side.MakeDir("work-" + kind.substr(0, 2)),
                                          std::vector<std::string>{}, settings);
    ASSERT_EQ(Offsite().exit_status, 0) << kind;
    const std::string good = ReadFile(copy);
    EncryptToPublicKey(ReadFile(attacker.Backup(planted)), copy);
    // This guards the premise: with another size, a plain comparison of sizes would be enough for
    // the CHANGED that follows.
    ASSERT_EQ(ReadFile(copy).size(), good.size()) << "the plant is of the same size";

    const ProgramResult checked = Check();
    EXPECT_EQ(checked.exit_status, 1) << kind << checked.output << checked.errors;
    EXPECT_NE(checked.output.find("CHANGED: " + name + ".age"), std::string::npos)
        << kind << checked.output;

    // The machine is lost; nothing the remote gives back is the plant.
    ASSERT_EQ(rename(board.Backup(name).c_str(), aside.c_str()), 0);
    const std::string fetched_dir = "fetched-" + kind.substr(0, 2);
    const std::string to = board.board.dir / fetched_dir;
    // The board's own archive has been moved aside first. Otherwise --into-backup would meet a
    // file of that name, and the check that BACKUP holds no such file would say nothing about the
    // plant.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"--to", to}, std::vector<std::string>{"--into-backup"}}) {
      const ProgramResult refused = Fetch(StampDaysAgo(1), how);
      EXPECT_EQ(refused.exit_status, 1) << kind << how[0];
      EXPECT_NE(refused.errors.find("the copy " + name +
                                    ".age at offsite:board is not the one its "
                                    "signature is for"),
                std::string::npos)
          << kind << refused.errors;
      EXPECT_EQ(Lines(refused.errors), 1u) << refused.errors;
    }
    EXPECT_FALSE(board.board.dir.Exists(fetched_dir)) << kind;
    EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + name)) << kind;

    // Had the machine lived on, its next run sends the archive again.
    ASSERT_EQ(rename(aside.c_str(), board.Backup(name).c_str()), 0);
    // The archive is the same file that was sent before, so only the state of the copy at the
    // remote can make this run send it again.
    const ProgramResult again = Offsite();
    ASSERT_EQ(again.exit_status, 0) << kind << again.errors;
    EXPECT_NE(again.output.find("sent " + name), std::string::npos) << kind << again.output;
    EXPECT_EQ(Check().exit_status, 0) << kind;
    const ProgramResult fetched = Fetch(StampDaysAgo(1), {"--to", to});
    ASSERT_EQ(fetched.exit_status, 0) << kind << fetched.errors;
    EXPECT_EQ(ReadFile(to + "/USERS"), own_users) << kind;
  }
}

TEST_P(SignedOffsiteTest, EachCopyNotAsSentIsNamedByCheckNeverPlacedByFetchAndSentAgain) {
  const std::string older = board.BackUp(StampDaysAgo(2));
  const std::string name = board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  const std::string copy = RemoteCopy(name + ".age"), signature = copy + ".sig";
  const std::string older_copy = RemoteCopy(older + ".age");
  // A copy of the same day, validly signed, from before the day's archive
  // was made again.
  const std::string earlier_bytes = ReadFile(copy), earlier_signature = ReadFile(signature);
  // The second backup of the day takes the same name, so the next Offsite puts its copy and
  // signature over the first. The earlier pair had to be read before that; it is put back in the
  // last case.
  board.board.dir.Write("MAIN/USERS", "the user file of the day's second run\n");
  board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  // Both copies must be good before the first case, or a fault found later could not be put down
  // to what that case planted.
  ASSERT_EQ(Check().exit_status, 0) << Check().output;

  std::string stranger_pub;
  const std::string stranger = MakeSigningKey(sysop / "keys", "stranger", stranger_pub);
  // The plant functions capture by reference and run in the loop, not here. Each one therefore
  // works on the files as the previous case's repair left them.
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string check_says;
    std::string fetch_says;  // empty: fetch cannot tell without the record
  };
  const Case cases[] = {
      {"the copy deleted", [&] { unlink(copy.c_str()); }, "MISSING: " + name + ".age",
       "there is no copy"},
      {"the signature deleted", [&] { unlink(signature.c_str()); }, "UNSIGNED: " + name + ".age",
       "is unsigned: there is no " + std::string(name) + ".age.sig"},
      {"the signature and copy of another day moved to the name",
       [&] {
         // Copy and signature move together, so the signature does fit the bytes. Only the name
         // inside the signed statement, the older day's, gives the exchange away.
         WriteFile(copy, ReadFile(older_copy));
         WriteFile(signature, ReadFile(older_copy + ".sig"));
       },
       "UNSIGNED: " + name + ".age (its signature is for " + older + ".age)",
       "its signature is for"},
      {"signed with another key",
       [&] {
         // A signature file is the statement in plain text followed by the armored signature. The
         // statement is kept as it is and only the part from -----BEGIN on is replaced, so the key
         // is all that is wrong.
         const std::string file = ReadFile(signature);
         const std::string statement = file.substr(0, file.find("-----BEGIN"));
         WriteFile(sysop / "statement", statement);
         const ProgramResult signed_again =
             RunProgram({.program = "/usr/bin/ssh-keygen",
                         .args = {"-Y", "sign", "-f", stranger, "-n", "vaultix-offsite",
                                  sysop / "statement"}});
         ASSERT_EQ(signed_again.exit_status, 0) << signed_again.errors;
         WriteFile(signature, statement + ReadFile(sysop / "statement.sig"));
       },
       "UNSIGNED: " + name + ".age (its signature is not the verify key's",
       "its signature is not the verify key's"},
      {"an older signed copy of the day put back",
       [&] {
         // These bytes and this signature belong together, and the name is right. Only the record
         // of what was sent last tells them from the current copy, so --check reports them while
         // the fetch step is skipped.
         WriteFile(copy, earlier_bytes);
         WriteFile(signature, earlier_signature);
       },
       "CHANGED: " + name + ".age (signed, but an older copy than the one last sent)", ""},
  };
  // Each round breaks one thing and ends with an Offsite that repairs it, so the order of the
  // steps matters: a failed repair would carry over into the next case.
  for (const Case& c : cases) {
    c.plant();
    const ProgramResult checked = Check();
    // What --check finds goes to standard output with exit status 1; standard error has to stay
    // empty, as nothing went wrong with the run itself.
    EXPECT_EQ(Lines(checked.errors), 0u) << c.what << ": " << checked.errors;
    EXPECT_EQ(checked.exit_status, 1) << c.what << ": " << checked.output << checked.errors;
    EXPECT_NE(checked.output.find(c.check_says), std::string::npos) << c.what << checked.output;
    // The older day's copy is never touched, so it must be reported good beside the bad one.
    EXPECT_NE(checked.output.find("good: " + older + ".age"), std::string::npos)
        << c.what << checked.output;
    if (!c.fetch_says.empty()) {
      const std::string to = board.board.dir / "fetched";
      const ProgramResult refused = Fetch(StampDaysAgo(1), {"--to", to});
      EXPECT_EQ(refused.exit_status, 1) << c.what;
      EXPECT_NE(refused.errors.find(c.fetch_says), std::string::npos)
          << c.what << ": " << refused.errors;
      EXPECT_EQ(Lines(refused.errors), 1u) << refused.errors;
      EXPECT_FALSE(board.board.dir.Exists("fetched")) << c.what;
    }
    // The archive has to be sent anew even when only its signature was at fault.
    const ProgramResult again = Offsite();
    ASSERT_EQ(again.exit_status, 0) << c.what << ": " << again.errors;
    EXPECT_NE(again.output.find("sent " + name), std::string::npos) << c.what << again.output;
    const ProgramResult good = Check();
    EXPECT_EQ(good.exit_status, 0) << c.what << ": " << good.output << good.errors;
  }
}

// age knows a wrong key from the header and stops reading while rclone is
// still writing a copy of some size.
TEST_P(SignedOffsiteTest, AWrongPrivateKeyIsNamedWithAgesReasonNotTheRemotes) {
  // The 16 MiB are far more than a pipe holds, so rclone still has data to write when age gives
  // up. Its write then fails too, and that second error must not take the place of age's reason.
  board.board.dir.Write("MAIN/USERS", Incompressible(16 << 20));
  board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  std::string stranger_recipients;
  const std::string stranger = MakeAgeKey(sysop / "keys", "stranger", stranger_recipients);
  const ProgramResult refused = Fetch(StampDaysAgo(1), {"--to", board.board.dir / "x"}, stranger);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.errors.find("does not decrypt with " + stranger + " (age: no identity matched"),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(refused.errors.find("rclone"), std::string::npos) << refused.errors;
}

TEST_P(SignedOffsiteTest, PrunesDryRunSaysWhatItWouldRemoveAndRemovesNothing) {
  const std::string newest = board.BackUp(StampDaysAgo(1));
  // With the newest there are copies 1, 3, 10 and 20 days old. --keep-days 5 should keep the first
  // two and remove the last two.
  for (int days : {3, 10, 20}) board.CopyAs(newest, StampDaysAgo(days));
  ASSERT_EQ(Offsite().exit_status, 0);
  // The listing includes the signature files, so the dry run may not remove one of those either.
  const std::vector<std::string> before = NamesIn(side / "root/board");
  const ProgramResult preview =
      Archive({"offsite", "--to", kRemote, "--prune", "--keep-days", "5", "--dry-run"});
  ASSERT_EQ(preview.exit_status, 0) << preview.errors;
  EXPECT_EQ(NamesIn(side / "root/board"), before);
  for (int days : {10, 20}) {
    EXPECT_NE(preview.output.find("would remove " + StampDaysAgo(days) + ".ZIP.age"),
              std::string::npos)
        << preview.output;
  }
  EXPECT_NE(preview.output.find("would keep " + StampDaysAgo(3) + ".ZIP.age"), std::string::npos)
      << preview.output;

  // Here pruning is part of a full sending run, with recipients and signing key, which the preview
  // did without.
  const ProgramResult pruned = Offsite({}, {"--prune", "--keep-days", "5"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.errors;
  // The signature has to go along with its copy. The Check after the loop then shows that the
  // record follows too: a pruned copy still taken as sent would be reported MISSING.
  for (int days : {10, 20}) {
    EXPECT_FALSE(side.Exists("root/board/" + StampDaysAgo(days) + ".ZIP.age.sig")) << days;
  }
  EXPECT_EQ(Check().exit_status, 0) << "what was pruned is not missing";
}

TEST_P(SignedOffsiteTest, KeysThatCannotBeUsedAreNamedAndNothingIsSentOrFetched) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  const std::string only_rclone_and_age = sysop.MakeDir("tools");
  // As the only directory on PATH, this one lets rclone and age be found and ssh-keygen not, so
  // the last case fails for that one reason.
  for (const char* tool : {"rclone", "age"}) {
    ASSERT_EQ(symlink((std::string("/usr/bin/") + tool).c_str(),
                      (only_rclone_and_age + "/" + tool).c_str()),
              0);
  }
  const std::string loose = board.board.dir / "keys/loose";
  WriteFile(loose, ReadFile(signing_key));
  // The key itself is the right one; only its mode is wrong. ssh-keygen refuses a private key that
  // others can read.
  ASSERT_EQ(chmod(loose.c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::string key;
    std::vector<std::string> env;
    std::string says;
  };
  const Case cases[] = {
      {"no such key",
       signing_key + ".gone",
       {},
       "the signing key " + signing_key + ".gone cannot be read"},
      {"the public half",
       verify_key,
       {},
       "ssh-keygen cannot sign with the signing key " + verify_key},
      {"readable by others",
       loose,
       {},
       "ssh-keygen cannot sign with the signing key " + loose +
           " (ssh-keygen: Permissions 0644 for '" + loose + "' are too open."},
      {"no ssh-keygen",
       signing_key,
       {"PATH=" + only_rclone_and_age},
       "ssh-keygen is not installed (Debian's package openssh-client)"},
  };
  for (const Case& c : cases) {
    const ProgramResult refused = Archive(
        {"offsite", "--to", kRemote, "--recipients", recipients, "--signing-key", c.key}, c.env);
    EXPECT_EQ(refused.exit_status, 1) << c.what;
    EXPECT_NE(refused.errors.find(c.says), std::string::npos) << c.what << ": " << refused.errors;
    // ssh-keygen warns of such permissions with a banner of several lines, of which the user must
    // get a single line with the reason.
    EXPECT_EQ(Lines(refused.errors), 1u) << c.what << ": " << refused.errors;
    EXPECT_TRUE(AtRemote().empty()) << c.what;
  }

  // The first good send comes only now, because the loop above needs a remote without copies to
  // show that nothing was sent. The cases below need a copy that fetch could have placed.
  ASSERT_EQ(Offsite().exit_status, 0);
  ASSERT_EQ(unlink(board.Backup(name).c_str()), 0);
  const std::string private_half = sysop / "keys/private-half";
  WriteFile(private_half, ReadFile(signing_key));
  std::string stranger_pub;
  MakeSigningKey(sysop / "keys", "stranger", stranger_pub);
  // The first two files are refused for what they hold. The third is a proper public key, so it
  // can be refused only by holding the copy's signature against it.
  const std::pair<std::string, std::string> verify_cases[] = {
      {private_half, "the verify key " + private_half + " is a private key"},
      {recipients, "the verify key " + recipients + " is not one ssh-ed25519 public key"},
      {stranger_pub, "its signature is not the verify key's"},
  };
  for (const auto& [key, says] : verify_cases) {
    const ProgramResult refused =
        Archive({"fetch", StampDaysAgo(1), "--from", kRemote, "--identity", identity,
                 "--verify-key", key, "--into-backup"});
    EXPECT_EQ(refused.exit_status, 1) << key;
    EXPECT_NE(refused.errors.find(says), std::string::npos) << key << ": " << refused.errors;
    EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + name)) << key;
  }
}

TEST_P(SignedOffsiteTest, ARemoteEmptiedLeavesEveryCopySentMissing) {
  const std::string older = board.BackUp(StampDaysAgo(2));
  const std::string newer = board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  for (const std::string& name : NamesIn(side / "root/board")) {
    ASSERT_EQ(unlink(RemoteCopy(name).c_str()), 0);
  }
  // rmdir() needs an empty directory, so the loop has removed the signatures as well. With the
  // directory itself gone, --check has to count its copies as missing and not pass on an error
  // from the remote.
  ASSERT_EQ(rmdir((side / "root/board").c_str()), 0);
  const ProgramResult checked = Check();
  EXPECT_EQ(checked.exit_status, 1) << checked.errors;
  EXPECT_EQ(checked.errors, "");
  for (const std::string& name : {older, newer}) {
    EXPECT_NE(checked.output.find("MISSING: " + name + ".age was sent"), std::string::npos)
        << checked.output;
  }
  // The total counts what was sent, not what is there: 2 copies, of which 0 are good and 2
  // missing.
  EXPECT_NE(checked.output.find("2 copies at offsite:board: 0 good, 2 missing"), std::string::npos)
      << checked.output;
}

// The prune test writes .ZIP.age out in the names it looks for, so adding another format here
// means changing that test too.
INSTANTIATE_TEST_SUITE_P(Zip, SignedOffsiteTest, testing::Values("ZIP"));

}  // namespace
