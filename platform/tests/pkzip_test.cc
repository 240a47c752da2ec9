// pkzip -ex ARCHIVE FILE: the day's ZIP archive, never damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/tool_runs.h"

namespace {

// The archives pkzip writes in dir_ are judged by the host's unzip, so a mistake in writing cannot
// be hidden by the same mistake in reading.
class PkzipTest : public ::testing::Test {
 protected:
  ProgramResult Pkzip(const std::vector<std::string>& args) {
    return RunBuilt("pkzip", args, dir_.path());
  }
  ProgramResult Unzip(const std::vector<std::string>& args) {
    return RunHost("/usr/bin/unzip", args, dir_.path());
  }
  // -Z1 prints bare names, one to a line, in the order of the archive's directory, so a comparison
  // with this text checks the order of the entries as well as their names.
  std::string Names(const std::string& archive) { return Unzip({"-Z1", archive}).output; }

  TempDir dir_;
};

TEST_F(PkzipTest, ANewArchiveHoldsTheFileInCapitalsWithoutItsPath) {
  dir_.Write("bak/users.inf", "user records");
  // The seconds are even because a DOS time counts in steps of two: 6 is stored exactly, while 7
  // could not be.
  std::time_t when = LocalTime(2001, 2, 3, 4, 5, 6);
  SetModificationTime(dir_ / "bak/users.inf", when);
  ProgramResult result = Pkzip({"-ex", "bak/12-21-93", "bak/users.inf"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(Entries(dir_ / "bak"), (std::vector<std::string>{"12-21-93.ZIP", "users.inf"}));

  EXPECT_EQ(Unzip({"-t", "bak/12-21-93.ZIP"}).exit_status, 0);
  EXPECT_EQ(Names("bak/12-21-93.ZIP"), "USERS.INF\n");
  EXPECT_EQ(Unzip({"-p", "bak/12-21-93.ZIP", "USERS.INF"}).output, "user records");
  // The DOS date and time of the file; -T prints them as yymmdd.hhmmss.
  std::string listing = Unzip({"-Z", "-T", "bak/12-21-93.ZIP"}).output;
  EXPECT_NE(listing.find("20010203.040506"), std::string::npos) << listing;
  EXPECT_NE(listing.find("defX"), std::string::npos) << listing;  // deflate, strongest
}

// A DOS path stores its DOS name, whatever host name it found; one that
// names more than one file is refused with them all.
TEST_F(PkzipTest, ADosPathIsStoredUnderItsDosName) {
  // The host name has a four-letter extension and capitals. Cut to three letters and compared
  // without case it is the users.inf asked for below, though no host file has exactly that name.
  dir_.Write("bak/USERS.INFX", "user details");
  ASSERT_EQ(Pkzip({"-ex", "bak\\12-21-93", "bak\\users.inf"}).exit_status, 0);
  EXPECT_EQ(Names("bak/12-21-93.ZIP"), "USERS.INF\n");
  // Now two host files come down to the DOS name USERS.INF, so the same path no longer settles on
  // one.
  dir_.Write("bak/users.inf", "other details");
  const ProgramResult twice = Pkzip({"-ex", "bak\\12-21-93", "bak\\USERS.INF"});
  EXPECT_NE(twice.exit_status, 0);
  EXPECT_NE(twice.errors.find("names more than one file: USERS.INFX and users.inf"),
            std::string::npos)
      << twice.errors;
}

TEST_F(PkzipTest, WorkDirectoriesOfKilledRunsAreRemovedOnceADayOld) {
  dir_.Write("bak/.vaultix-work-OLD123/12-21-93.ZIP", "part of an archive");
  dir_.Write("bak/.vaultix-work-NEW123/12-21-93.ZIP", "an update at work");
  // Made as a run makes them: private to the running user.
  for (const char* work : {"bak/.vaultix-work-OLD123", "bak/.vaultix-work-NEW123"}) {
    chmod((dir_ / work).c_str(), 0700);
  }
  // This has to follow the write into the directory, because creating a file there sets the
  // directory's time to now. Two days put it past the limit of one; the NEW123 directory keeps the
  // present time.
  SetModificationTime(dir_ / "bak/.vaultix-work-OLD123", std::time(nullptr) - 2 * 24 * 3600);
  dir_.Write("bak/users", "user records");
  ASSERT_EQ(Pkzip({"-ex", "bak/12-21-93", "bak/users"}).exit_status, 0);
  // The listing includes hidden names, so it also shows that this run removed its own work
  // directory.
  EXPECT_EQ(Entries(dir_ / "bak"),
            (std::vector<std::string>{".vaultix-work-NEW123", "12-21-93.ZIP", "users"}));
}

TEST_F(PkzipTest, AFileAlreadyInTheArchiveIsReplaced) {
  dir_.Write("users.inf", "first");
  ASSERT_EQ(Pkzip({"-ex", "day", "users.inf"}).exit_status, 0);
  dir_.Write("users.inf", "second, longer");
  ASSERT_EQ(Pkzip({"-ex", "day", "users.inf"}).exit_status, 0);
  EXPECT_EQ(Names("day.ZIP"), "USERS.INF\n");
  // Without a name, -p prints the contents of all entries in a row, so a first version still
  // listed in the archive would show up ahead of the second.
  EXPECT_EQ(Unzip({"-p", "day.ZIP"}).output, "second, longer");
}

TEST_F(PkzipTest, ADiskThatFillsLeavesTheArchiveAndNoWorkFiles) {
  dir_.Write("users.inf", "u");
  ASSERT_EQ(Pkzip({"-ex", "day", "users.inf"}).exit_status, 0);
  std::string before = dir_.Read("day.ZIP");
  std::string noise(200000, ' ');
  unsigned state = 1;
  // Noise hardly deflates, so 200000 bytes of it stay far above the 8192 the limit allows. The
  // unsigned state wraps around by rule, and each byte is bits 16 to 23 of it: the first state,
  // 1103527590, gives 0xc6.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  dir_.Write("cnames", noise);
  // A file size limit makes the disk full for pkzip alone.
  ProgramResult result =
      RunHost("/usr/bin/prlimit", {"--fsize=8192", ProgramPath("pkzip"), "-ex", "day", "cnames"},
              dir_.path());
  // A write past the limit raises SIGXFSZ, which ends a process by default, or fails with EFBIG
  // where the signal is ignored. In either case the status must tell of it and the directory must
  // be left as it was.
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(dir_.Read("day.ZIP"), before);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"cnames", "day.ZIP", "users.inf"}));
}

TEST_F(PkzipTest, AnArchiveThatIsNoZipIsLeftAlone) {
  dir_.Write("users.inf", "u");
  dir_.Write("day.ZIP", "not a zip archive at all");
  // The name day finds the existing day.ZIP, and a file that cannot be read as an archive must be
  // refused, not started afresh: that would lose what it held.
  ProgramResult result = Pkzip({"-ex", "day", "users.inf"});
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(dir_.Read("day.ZIP"), "not a zip archive at all");
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"day.ZIP", "users.inf"}));
}

// Fixed records of padded names with binary counters, as a board keeps its
// users, and as compressible.
std::string UserRecords(size_t bytes) {
  std::string records(bytes, ' ');
  uint32_t state = 7;
  // Only whole records are filled in; what is left at the end stays blank. 40000 bytes make 100
  // records, and 48 MiB make 125829 with 48 spaces after them.
  for (size_t at = 0; at + 400 <= bytes; at += 400) {
    // The fixed seed gives the same bytes on each call, so a test can call this again for the
    // expected contents instead of keeping a copy.
    state = state * 1103515245u + 12345u;
    std::memcpy(&records[at], "SYSOP USER", 10);
    std::memcpy(&records[at + 100], &state, sizeof state);
    records[at + 30] = static_cast<char>('A' + state % 26);
  }
  return records;
}

// The peak resident size of one run of pkzip, in KiB, from /usr/bin/time.
long PeakKibOf(const ProgramResult& result) {
  // The program's own messages share this stream, and time writes its line once the program has
  // ended, so the last match is the one wanted.
  const size_t line = result.errors.rfind("peak ");
  // From "peak 5120" the five characters of "peak " are skipped and 5120 is read. Without such a
  // line the result is -1, which the caller's check for more than 0 turns into a failure.
  return line == std::string::npos ? -1 : std::stol(result.errors.substr(line + 5));
}

// Records whose counters are random enough that -ex deflates them at its
// strongest level, where a worker's compressor holds the most.
std::string CountedRecords(size_t bytes) {
  static const char* const kNames[] = {"JOHN SMITH", "MARY JONES", "DAVID BROWN", "SUSAN DAVIS"};
  std::string records = UserRecords(bytes);
  uint32_t state = 11;
  for (size_t at = 0; at + 400 <= bytes; at += 400) {
    // Each name has at least the ten characters of the SYSOP USER it overwrites, so nothing of
    // that is left behind.
    std::memcpy(&records[at], kNames[at / 400 % 4], std::strlen(kNames[at / 400 % 4]));
    // Fifteen counters of four bytes fill 200 to 259. The eight at 200 to 228 keep 24 random bits
    // each, the seven from 232 on only 6. The shift is done before the mask and drops the low
    // bits, which repeat soonest in such a generator.
    for (size_t i = 200; i < 260; i += 4) {
      state = state * 1103515245u + 12345u;
      const uint32_t counter = state >> 8 & (i < 230 ? 0xffffffu : 0x3fu);
      std::memcpy(&records[at + i], &counter, sizeof counter);
    }
  }
  return records;
}

// Neither the file nor the archive is held whole, and the workers that
// deflate side by side are as many as fit: a new archive of a large file,
// and an add beside it, stay within 64 MiB on any number of CPUs and within
// 16 MiB on one.
TEST_F(PkzipTest, ALargeFileAndAnAddBesideItStayInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is counted in the resident size";
#endif
  // The first file is three times the limit for one CPU, so a run that held it whole would be
  // caught there.
  const std::string files[] = {UserRecords(size_t{48} << 20), CountedRecords(size_t{8} << 20)};
  struct Case {
    const char* cpus;  // for taskset; "" for all of them
    long peak_kib;
  };
  // The limits are in KiB, the unit in which time prints %M.
  const Case cases[] = {{"0", 16 * 1024}, {"", 64 * 1024}};
  dir_.Write("dir.lst", "C:\\PCB\\FILES\r\n");
  for (const Case& c : cases) {
    for (const std::string& records : files) {
      for (const char* level : {"-a", "-ex"}) {
        dir_.Write("users", records);
        // The first turn makes the archive; the second adds a small file to it and so has to carry
        // the large entry across within the same limit.
        for (const char* file : {"users", "dir.lst"}) {
          std::vector<std::string> args = {
              "-f", "peak %M", "taskset", "-c", c.cpus, ProgramPath("pkzip"), level, "day", file};
          // With no CPU list, elements 2 to 4 go, which are taskset, -c and the empty list, and
          // time starts pkzip directly. Arguments put in ahead of taskset would shift these
          // positions.
          if (*c.cpus == '\0') args.erase(args.begin() + 2, args.begin() + 5);
          ProgramResult result = RunHost("/usr/bin/time", args, dir_.path());
          ASSERT_EQ(result.exit_status, 0) << result.errors;
          const long peak = PeakKibOf(result);
          std::printf("pkzip %s day %s on CPUs '%s': peak resident size %ld KiB\n", level, file,
                      c.cpus, peak);
          EXPECT_GT(peak, 0) << result.errors;
          EXPECT_LT(peak, c.peak_kib) << file << " " << level << " on CPUs '" << c.cpus << "'";
        }
        EXPECT_EQ(Unzip({"-p", "day.ZIP", "USERS"}).output, records);
        EXPECT_EQ(Names("day.ZIP"), "USERS\nDIR.LST\n");
        // The next level must begin with a new archive, or its first run would measure a
        // replacement.
        std::remove((dir_.path() + "/day.ZIP").c_str());
      }
    }
  }
}

// An archive that another tool wrote, with extra fields, data descriptors
// and a comment, keeps its entries as they were stored, ahead of the new one.
TEST_F(PkzipTest, AnotherToolsEntriesAreCarriedAsStored) {
  dir_.Write("a.txt", "hello\n");
  dir_.Write("b.txt", UserRecords(40000));
  dir_.Write("users.inf", "u");
  ASSERT_EQ(
      RunHost("/usr/bin/zip", {"-q", "-fd", "day.zip", "a.txt", "b.txt"}, dir_.path()).exit_status,
      0);
  std::string before = dir_.Read("day.zip");
  const std::string comment = "the day's";
  // The archive has no comment yet, so its last two bytes are the comment's length, low byte
  // first. The nine characters fit the low byte; a comment of 256 or more would need both.
  before[before.size() - 2] = static_cast<char>(comment.size());
  before += comment;
  dir_.Write("day.zip", before);
  const size_t end = before.rfind("PK\x05\x06");
  size_t entries_end = 0;
  // The end record holds the directory's offset at byte 16, lowest byte first, so it is read from
  // the top down: 23 01 00 00 gives 0x123. The directory follows the entries, so this is also
  // where their data ends.
  for (int i = 3; i >= 0; --i)
    entries_end = entries_end << 8 | static_cast<uint8_t>(before[end + 16 + i]);

  ProgramResult result = Pkzip({"-ex", "day.zip", "users.inf"});
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  const std::string after = dir_.Read("day.zip");
  // Comparing raw bytes shows that the old entries were copied, not inflated and deflated again,
  // with local headers and descriptors unchanged.
  EXPECT_EQ(after.substr(0, entries_end), before.substr(0, entries_end));
  EXPECT_EQ(after.substr(after.size() - comment.size()), comment);
  EXPECT_EQ(Unzip({"-tq", "day.zip"}).exit_status, 0);
  EXPECT_EQ(Names("day.zip"), "a.txt\nb.txt\nUSERS.INF\n");
  EXPECT_EQ(Unzip({"-p", "day.zip", "b.txt"}).output, UserRecords(40000));
}

TEST_F(PkzipTest, TheListShowsEveryEntry) {
  dir_.Write("users.inf", "u");
  dir_.Write("cnames", "c");
  // No switch is given here: names alone also mean an add, and one run takes several files.
  ASSERT_EQ(Pkzip({"day", "users.inf", "cnames"}).exit_status, 0);
  ProgramResult result = Pkzip({"-v", "day"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find("USERS.INF"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("CNAMES"), std::string::npos) << result.output;
}

TEST_F(PkzipTest, TheBackupRunsLineThroughTheInterpreter) {
  dir_.Write("BAK/USERS.INF", "u");
  std::string root = Canonical(dir_.path());
  // The whole chain is tried: the interpreter maps C: to the test's directory through DOSDRIVES
  // and finds pkzip, and the file is found although its case differs. The redirection to NUL must
  // leave the output empty.
  ProgramResult result =
      RunBuilt("vaultix-cmd", {"/C", "pkzip -ex C:\\BAK\\12-21-93 C:\\BAK\\USERS.inf > NUL"},
               dir_.path(), {"DOSDRIVES=C=" + root, "PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(Names("BAK/12-21-93.ZIP"), "USERS.INF\n");
}

}  // namespace
