// offsite and fetch against a real remote on this machine: rclone's SFTP
// server on 127.0.0.1 over a scratch directory, with boards that real runs
// backed up, for each format.  The sysop's private key is kept apart from
// the board, as it would be off the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tests/archives/offsite_fixture.h"
#include "tests/faults/tmpfs_mount.h"
#include "tests/support/terminal_capture.h"

namespace {

// The test plays out one loss from start to end, and each step rests on the one before: send two
// archives, check the ciphertext, send again, delete the local archives, then fetch, verify and
// restore. The ASSERTs stand where a failure would make the later checks meaningless.
TEST_P(OffsiteTest, CopiesGoEncryptedAndComeBackWholeOnlyWithThePrivateKey) {
  const std::string older = board.BackUp(StampDaysAgo(2));
  const std::string newer = board.BackUp(StampDaysAgo(1));
  const std::string newer_bytes = ReadFile(board.Backup(newer));

  const ProgramResult sent = Offsite();
  ASSERT_EQ(sent.exit_status, 0) << sent.errors;
  // find gives npos, the largest size_t, for a missing line, so this fails if the newer archive
  // was not sent but would pass if the older one was not. The list compared next covers that case.
  EXPECT_LT(sent.output.find("sent " + newer), sent.output.find("sent " + older)) << sent.output;
  EXPECT_EQ(AtRemote(), (std::vector<std::string>{older + ".age", newer + ".age"}));
  for (const std::string& name : AtRemote())
    EXPECT_TRUE(side.Exists("root/board/" + name + ".sig"));

  // Nothing at the remote is plaintext: no member's name, no run of the user file.
  const std::string users = ReadFile(board.Live("USERS"));
  for (const std::string& name : AtRemote()) {
    const std::string bytes = ReadFile(RemoteCopy(name));
    // rfind with position 0 can match at offset 0 alone, so this asks whether the copy starts with
    // age's header line.
    EXPECT_EQ(bytes.rfind("age-encryption.org/v1", 0), 0u) << name;
    for (const std::string& member : kMembers) {
      EXPECT_EQ(bytes.find(member), std::string::npos) << member << " in " << name;
    }
    // Three 24-byte windows, at the start, the middle and the end: a user file of 1000 bytes is
    // sampled at 0, 500 and 976. The file must hold at least 24 bytes, or the unsigned subtraction
    // wraps round and substr throws.
    for (size_t at : {size_t{0}, users.size() / 2, users.size() - 24}) {
      EXPECT_EQ(bytes.find(users.substr(at, 24)), std::string::npos) << at << " in " << name;
    }
  }
  // Nothing changed on either side, so a second run has to recognise both copies and upload
  // neither.
  const ProgramResult again = Offsite();
  ASSERT_EQ(again.exit_status, 0) << again.errors;
  EXPECT_EQ(again.output.find("sent "), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("2 archives were at offsite:board already"), std::string::npos);

  // The board's disk is lost.
  ASSERT_EQ(unlink(board.Backup(older).c_str()), 0);
  // With both local archives gone, whatever appears in BACKUP from here on can have come from the
  // remote alone.
  ASSERT_EQ(unlink(board.Backup(newer).c_str()), 0);
  std::string stranger_recipients;
  // A well-formed key that the copies were not encrypted to, so the refusal below is about the
  // wrong key and not about an unreadable key file.
  const std::string stranger = MakeAgeKey(sysop / "keys", "stranger", stranger_recipients);
  const ProgramResult refused = Fetch(StampDaysAgo(1), {"--into-backup"}, stranger);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.errors.find("does not decrypt with " + stranger), std::string::npos)
      << refused.errors;
  EXPECT_EQ(Lines(refused.errors), 1u) << refused.errors;
  EXPECT_FALSE(board.board.dir.Exists("BACKUP/" + newer));

  const ProgramResult into_backup = Fetch(StampDaysAgo(1), {"--into-backup"});
  ASSERT_EQ(into_backup.exit_status, 0) << into_backup.errors;
  EXPECT_EQ(ReadFile(board.Backup(newer)), newer_bytes);
  // The archive is back in BACKUP by now, and a second fetch must refuse rather than write over
  // it.
  const ProgramResult twice = Fetch(StampDaysAgo(1), {"--into-backup"});
  EXPECT_EQ(twice.exit_status, 1);
  EXPECT_NE(twice.errors.find("already holds " + newer + "; nothing fetched"), std::string::npos)
      << twice.errors;
  const ProgramResult verified = Archive({"verify", StampDaysAgo(1), "--quiet"});
  EXPECT_EQ(verified.exit_status, 0) << verified.errors;
  // And the board's files, lost too, come back byte for byte.
  std::vector<std::string> live;
  // The live files are read before two of them are spoiled; these bytes are what the restore is
  // measured against, in the order of kLiveNames.
  for (const std::string& name : kLiveNames) live.push_back(ReadFile(board.Live(name)));
  WriteFile(board.Live("USERS"), "lost");
  WriteFile(board.Live("CNAMES.add"), "");
  const ProgramResult restored = Archive({"restore", StampDaysAgo(1), "--force"});
  ASSERT_EQ(restored.exit_status, 0) << restored.errors;
  for (size_t i = 0; i < kLiveNames.size(); ++i) {
    EXPECT_EQ(ReadFile(board.Live(kLiveNames[i])), live[i]) << kLiveNames[i];
  }

  const std::string to = board.board.dir.MakeDir("from-remote");
  const ProgramResult extracted = Fetch(StampDaysAgo(2), {"--to", to});
  ASSERT_EQ(extracted.exit_status, 0) << extracted.errors;
  ExpectMembersLikeLive(to);
  // No backup was made for nine days ago. The message is checked as well as the status, since the
  // directory already holds the last extraction and a refusal over that would also exit with 1.
  const ProgramResult missing = Fetch(StampDaysAgo(9), {"--to", to});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.errors.find("there is no copy"), std::string::npos) << missing.errors;
}

INSTANTIATE_TEST_SUITE_P(EachFormat, OffsiteTest, testing::Values("ZIP", "ARJ", "PAK"));

// An empty subclass gives these tests a suite name of their own. Tests added to OffsiteTest run
// once for each of the three formats; those added here run for ZIP alone, and the base suite's
// tests are not repeated under this name.
class OffsiteZipTest : public OffsiteTest {};

TEST_P(OffsiteZipTest, ACopyThatDiffersFromWhatWasSentIsSentAgain) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  const std::string copy = RemoteCopy(name + ".age");
  const std::string good = ReadFile(copy);

  // The first change keeps the length, so comparing sizes would not notice it; XOR with 1 flips
  // the lowest bit, so the byte is sure to differ. The second takes 100 bytes off the end.
  const std::vector<std::pair<const char*, std::string>> changes = {
      {"a byte flipped",
       std::string(good).replace(good.size() / 2, 1, 1, good[good.size() / 2] ^ 1)},
      {"cut short", good.substr(0, good.size() - 100)},
  };
  // Each round begins with a whole copy at the remote, because the round before had its damage
  // replaced by a new upload.
  for (const auto& [how, bytes] : changes) {
    WriteFile(copy, bytes);
    const ProgramResult again = Offsite();
    ASSERT_EQ(again.exit_status, 0) << how << again.errors;
    EXPECT_NE(again.output.find("sent " + name), std::string::npos) << how << again.output;
    // The first letter of the description picks the directory: "a byte flipped" goes to check-a,
    // "cut short" to check-b. The second extraction therefore cannot pass on files left by the
    // first.
    const std::string to = board.board.dir / (std::string("check-") + (how[0] == 'a' ? "a" : "b"));
    const ProgramResult fetched = Fetch(StampDaysAgo(1), {"--to", to});
    ASSERT_EQ(fetched.exit_status, 0) << how << fetched.errors;
    ExpectMembersLikeLive(to);
  }

  // The archive itself changed since (a second run of its day).
  board.BackUp(StampDaysAgo(0));
  // Today's archive takes over yesterday's name, so one local archive remains, with a known name
  // and new contents. The copy at the remote is undamaged this time; only the local side gives a
  // reason to send.
  ASSERT_EQ(rename(board.Backup(StampDaysAgo(0) + ".ZIP").c_str(), board.Backup(name).c_str()), 0);
  const ProgramResult changed = Offsite();
  ASSERT_EQ(changed.exit_status, 0) << changed.errors;
  EXPECT_NE(changed.output.find("sent " + name), std::string::npos) << changed.output;
}

TEST_P(OffsiteZipTest, EachFailureIsOneNamedLineAndNothingCountsAsSent) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  const std::string key_line = ReadFile(recipients);
  // Each of these two directories holds a link to one program. Used as the whole PATH, it makes
  // the other program impossible to find while the first still is.
  const std::string tools = sysop.MakeDir("tools");
  ASSERT_EQ(symlink("/usr/bin/age", (tools + "/age").c_str()), 0);
  const std::string only_rclone = sysop.MakeDir("only-rclone");
  ASSERT_EQ(symlink("/usr/bin/rclone", (only_rclone + "/rclone").c_str()), 0);
  struct Case {
    const char* what;
    std::string recipients_text;
    std::vector<std::string> env;
    const char* says;
  };
  const Case cases[] = {
      {"a bad line",
       "# the sysop\n" + key_line + "not a key\n",
       {},
       "line 3 of the recipients file"},
      {"a private key", key_line + ReadFile(identity), {}, "is a private key"},
      {"no recipient", "# nobody\n\n", {}, "names no recipient"},
      {"a key age refuses", "age1qqqqqqqqqqqqqqqqqqqq\n", {}, "age refuses the recipients file"},
      {"no rclone", key_line, {"PATH=" + tools}, "rclone is not installed"},
      {"no age", key_line, {"PATH=" + only_rclone}, "age is not installed"},
  };
  for (const Case& c : cases) {
    WriteFile(recipients, c.recipients_text);
    const ProgramResult refused = Offsite(c.env);
    EXPECT_EQ(refused.exit_status, 1) << c.what;
    EXPECT_NE(refused.errors.find(c.says), std::string::npos) << c.what << ": " << refused.errors;
    EXPECT_EQ(Lines(refused.errors), 1u) << c.what << ": " << refused.errors;
  }
  WriteFile(recipients, key_line);
  EXPECT_EQ(unlink(recipients.c_str()), 0);
  const ProgramResult no_file = Offsite();
  EXPECT_NE(no_file.errors.find("recipients file " + recipients + " cannot be read"),
            std::string::npos)
      << no_file.errors;
  WriteFile(recipients, key_line);
  // Seven runs have been refused by now, six from the table and one without a recipients file, and
  // none may have left a copy behind.
  EXPECT_TRUE(AtRemote().empty());

  server->Stop();
  const ProgramResult down = Offsite();
  EXPECT_EQ(down.exit_status, 1);
  EXPECT_NE(down.errors.find("the remote offsite:board is unreachable"), std::string::npos)
      << down.errors;
  EXPECT_EQ(Lines(down.errors), 1u) << down.errors;

  // A server that takes the connection and never answers: our limit ends it.
  server->Start();
  // A stopped process keeps its listening socket, so the kernel still completes connections that
  // nobody then answers. That differs from the server being down, where connecting fails at once.
  kill(server->pid(), SIGSTOP);
  const ProgramResult stuck = Offsite({"VAULTIX_TOOL_TIME_LIMIT=3"});
  // The server is resumed before anything is checked, so that it can answer the last run whatever
  // the checks find.
  kill(server->pid(), SIGCONT);
  EXPECT_EQ(stuck.exit_status, 1);
  EXPECT_NE(stuck.errors.find("did not answer within 3 seconds"), std::string::npos)
      << stuck.errors;

  // The same archive goes out now that nothing is in the way, which shows that none of the failed
  // runs had recorded it as sent.
  const ProgramResult sent = Offsite();
  ASSERT_EQ(sent.exit_status, 0) << sent.errors;
  EXPECT_EQ(AtRemote(), std::vector<std::string>{name + ".age"});
}

// Without a file for its messages, age's trial of the recipients would
// write into our standard output: the run stops with the reason instead.
TEST_P(OffsiteZipTest, NoFileForAgesMessagesStopsTheRunAndItsOutputStaysItsOwn) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  board.BackUp(StampDaysAgo(1));
  // strace makes the first memfd_create fail with EMFILE, whose system text, "Too many open
  // files", ends the message expected below. Later calls would succeed, so the run has to stop
  // because of this one.
  const ProgramResult failed = board.ToolFailing(
      {"-e", "trace=memfd_create", "-e", "inject=memfd_create:error=EMFILE:when=1"},
      {"offsite", "--to", kRemote, "--recipients", recipients, "--signing-key", signing_key},
      server->Environment());
  EXPECT_EQ(failed.exit_status, 1) << failed.errors;
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(failed.errors, "vaultix-archive: cannot keep age's messages: Too many open files\n");
  EXPECT_TRUE(AtRemote().empty());
}

// An age that cannot start once rclone is fetching: rclone is stopped, the
// reason starts a line of its own past the progress line, and nothing is
// placed or left behind.
TEST_P(OffsiteZipTest, AnAgeThatCannotStartEndsTheFetchOnALineOfItsOwn) {
  const std::string name = board.BackUp(StampDaysAgo(1));
  ASSERT_EQ(Offsite().exit_status, 0);
  // A script whose interpreter does not exist: the file is there and has execute permission, yet
  // starting it fails. The mode is set so that permission is not what stops it.
  const std::string broken = sysop.MakeDir("broken");
  WriteFile(broken + "/age", "#!/nonexistent/interpreter\n");
  ASSERT_EQ(chmod((broken + "/age").c_str(), 0755), 0);
  const std::string scratch = board.board.dir.MakeDir("scratch");
  ProgramRun run{.program = ProgramPath("vaultix-archive"),
                 .args = {"fetch", StampDaysAgo(1), "--from", kRemote, "--identity", identity,
                          "--verify-key", verify_key, "--to", board.board.dir / "fetched"},
                 .directory = board.board.dir.path(),
                 .env = server->Environment()};
  // The broken directory goes in front of the usual PATH, so age resolves to the script while
  // rclone is still found. TMPDIR points to an empty directory so that anything left behind can be
  // seen.
  run.env.insert(run.env.end(), {"DOSDRIVES=C=" + board.board.dir.path(), "TMPDIR=" + scratch,
                                 "PATH=" + broken + ":" + std::getenv("PATH")});
  TerminalSession terminal(run);
  EXPECT_EQ(terminal.Finish(), 1);
  // The raw bytes must show that progress was really drawn. Without that, finding no trace of it
  // on the final screen would prove nothing.
  ASSERT_NE(terminal.Bytes().find("\rfetching " + name), std::string::npos) << terminal.Bytes();
  // The screen is what remains once carriage returns and erasures have taken effect. The reason
  // has to begin at the start of row 1, with no remnant of the progress text on any row.
  const ScreenShot screen = terminal.Screen();
  EXPECT_EQ(screen.Row(1).rfind("vaultix-archive: cannot start " + broken + "/age: ", 0), 0u)
      << screen.Dump();
  for (int row = 1; row <= screen.rows; ++row) {
    EXPECT_EQ(screen.Row(row).find("fetching"), std::string::npos) << screen.Dump();
  }
  EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{});
  EXPECT_FALSE(board.board.dir.Exists("fetched"));
}

TEST_P(OffsiteZipTest, ARemoteThatRefusesWritesIsNamedAndADamagedArchiveIsNeverSent) {
  const std::string damaged = board.BackUp(StampDaysAgo(2));
  const std::string good = board.BackUp(StampDaysAgo(1));
  DamageMember(board.Backup(damaged), "USERS");

  server->Stop();
  {
    // The scratch directory is declared before the server that uses it, so it is destroyed after
    // it. The block ends the read-only server's life before the usual one starts again on the same
    // root.
    TempDir other;
    SftpServer read_only(side / "root", other.path(), {"--read-only"});
    const ProgramResult refused = board.Tool(
        {"offsite", "--to", kRemote, "--recipients", recipients, "--signing-key", signing_key},
        read_only.Environment());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.errors.find("the remote offsite:board refuses the work"), std::string::npos)
        << refused.errors;
    EXPECT_EQ(Lines(refused.errors), 1u) << refused.errors;
  }
  server->Start();
  // One damaged archive makes the run fail but does not hold up the others: the good one still
  // arrives.
  const ProgramResult sent = Offsite();
  EXPECT_EQ(sent.exit_status, 1);
  EXPECT_NE(sent.errors.find(damaged + " in BACKUP"), std::string::npos) << sent.errors;
  EXPECT_NE(sent.errors.find("not sent"), std::string::npos) << sent.errors;
  EXPECT_EQ(AtRemote(), std::vector<std::string>{good + ".age"});
}

// A mounted disk that fills up: rclone's own server would pass the cause on
// only some of the time, the disk every time.
TEST_P(OffsiteZipTest, AFullRemoteIsNamedAndLeavesNoCopyUnderTheName) {
  // 3 MiB that will not compress makes an archive far larger than the 1 MiB file system mounted
  // below, so the upload must run out of room.
  board.board.dir.Write("MAIN/USERS", Incompressible(3 << 20));
  const std::string name = board.BackUp(StampDaysAgo(1));
  const std::string full = side.MakeDir("full");
  TmpfsMount mount(full, 1 << 20);
  if (!mount.refusal().empty()) GTEST_SKIP() << mount.refusal();
  const std::string remote = full + "/board";
  const ProgramResult refused = Archive(
      {"offsite", "--to", remote, "--recipients", recipients, "--signing-key", signing_key});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.errors.find("the remote " + remote + " is full"), std::string::npos)
      << refused.errors;
  EXPECT_EQ(Lines(refused.errors), 1u) << refused.errors;
  EXPECT_NE(refused.errors.find("not counted as sent"), std::string::npos) << refused.errors;
  struct stat info {};
  // stat has to fail here: a truncated file under the final name could be taken for a finished
  // copy.
  EXPECT_NE(stat((remote + "/" + name + ".age").c_str(), &info), 0);
}

TEST_P(OffsiteZipTest, AnUploadCutShortIsNeverCountedAndTheNextRunSendsItWhole) {
  // 24 MiB at 4 MiB a second takes about six seconds, which leaves time to catch the upload under
  // way.
  board.board.dir.Write("MAIN/USERS", Incompressible(24 << 20));
  const std::string name = board.BackUp(StampDaysAgo(1));
  // Slow enough that the server can be stopped part-way.
  auto running = std::async(std::launch::async, [&] { return Offsite({"RCLONE_BWLIMIT=4M"}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool partway = false;
  // The upload is watched through the server's directory until a file with ".partial-" in its name
  // passes 2 MiB. A failed stat just means another look, as the file may go between the listing
  // and the call. The deadline keeps an upload that never appears from hanging the test.
  while (!partway && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& there : AtRemote()) {
      struct stat info {};
      partway =
          partway || (there.find(".partial-") != std::string::npos &&
                      stat(RemoteCopy(there).c_str(), &info) == 0 && info.st_size > (2 << 20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the test ends here, the destructor of the future from std::async waits for the run to
  // finish, so the thread does not outlive the fixture it uses.
  ASSERT_TRUE(partway) << "no part of the upload appeared";
  server->Stop();
  const ProgramResult cut = running.get();
  EXPECT_EQ(cut.exit_status, 1);
  EXPECT_NE(cut.errors.find("not counted as sent"), std::string::npos) << cut.errors;
  EXPECT_EQ(Lines(cut.errors), 1u) << cut.errors;
  // A leftover part is tolerated at this point, but not a file under the final name. The next run
  // has to clear the part away, as the exact list after it requires.
  for (const std::string& there : AtRemote()) EXPECT_NE(there, name + ".age");

  server->Start();
  const ProgramResult whole = Offsite();
  ASSERT_EQ(whole.exit_status, 0) << whole.errors;
  EXPECT_EQ(AtRemote(), std::vector<std::string>{name + ".age"}) << "the part was left behind";
  const std::string to = board.board.dir / "back";
  const ProgramResult fetched = Fetch(StampDaysAgo(1), {"--to", to});
  ASSERT_EQ(fetched.exit_status, 0) << fetched.errors;
  ExpectMembersLikeLive(to);
}

TEST_P(OffsiteZipTest, PruneAppliesTheRulesToTheRemotesCopiesByTheirDates) {
  const std::string newest = board.BackUp(StampDaysAgo(1));
  // With the original the ages are 1, 3, 10 and 20 days. Keeping 5 days leaves 1 and 3 at the
  // remote and removes 10 and 20.
  for (int days : {3, 10, 20}) board.CopyAs(newest, StampDaysAgo(days));
  const ProgramResult pruned = Offsite({}, {"--prune", "--keep-days", "5"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.errors;
  std::vector<std::string> kept = {StampDaysAgo(1) + ".ZIP.age", StampDaysAgo(3) + ".ZIP.age"};
  // The expected names are put in text order, which need not be the order of their dates.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(AtRemote(), kept);
  EXPECT_NE(pruned.output.find("removed " + StampDaysAgo(20) + ".ZIP.age"), std::string::npos)
      << pruned.output;
  // The local archives are prune's business, not offsite's.
  EXPECT_TRUE(board.board.dir.Exists("BACKUP/" + StampDaysAgo(20) + ".ZIP"));
}

TEST_P(OffsiteZipTest, TwoBoardsSendingOneNameAtOnceLeaveOneWholeCopy) {
  DatedBoard second("ZIP");
  // The boards differ in size, 4 MiB against 5 MiB, so the copy that survives can be told apart.
  // The bandwidth limit stretches each upload to about a second or more, so that the two overlap.
  second.board.dir.Write("MAIN/USERS", Incompressible(4 << 20));
  board.board.dir.Write("MAIN/USERS", Incompressible(5 << 20));
  const std::string name = board.BackUp(StampDaysAgo(1));
  second.BackUp(StampDaysAgo(1));
  std::vector<std::string> env = server->Environment();
  env.push_back("RCLONE_BWLIMIT=4M");
  auto other = std::async(std::launch::async, [&] {
    return second.Tool(
        {"offsite", "--to", kRemote, "--recipients", recipients, "--signing-key", signing_key},
        env);
  });
  const ProgramResult mine = Offsite({"RCLONE_BWLIMIT=4M"});
  const ProgramResult theirs = other.get();
  ASSERT_EQ(mine.exit_status, 0) << mine.errors;
  ASSERT_EQ(theirs.exit_status, 0) << theirs.errors;
  EXPECT_EQ(AtRemote(), std::vector<std::string>{name + ".age"});
  // The local archive has to go first, since a fetch into BACKUP refuses a name that is already
  // there.
  ASSERT_EQ(unlink(board.Backup(name).c_str()), 0);
  const ProgramResult fetched = Fetch(StampDaysAgo(1), {"--into-backup"});
  ASSERT_EQ(fetched.exit_status, 0) << fetched.errors;
  const std::string back = ReadFile(board.Backup(name));
  // Either board may win. The second board's archive is still on disk and is compared byte for
  // byte; this board's was just deleted, so it is known by its size, above the 5 MiB of its user
  // file, which the other's 4 MiB does not reach.
  EXPECT_TRUE(back == ReadFile(second.Backup(name)) || back.size() > (5 << 20))
      << "one board's archive, whole";
}

INSTANTIATE_TEST_SUITE_P(Zip, OffsiteZipTest, testing::Values("ZIP"));

}  // namespace
