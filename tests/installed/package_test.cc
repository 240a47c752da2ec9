// The Debian package as a user gets it: extracted into a scratch root with
// dpkg -x, which leaves the machine's own /usr and package database alone
// and needs no root, then backups run with that root's programs only.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/app/board_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = VAULTIX_TEST_PACKAGE;
    if (Exists(made + "/skip-reason")) GTEST_SKIP() << ReadFile(made + "/skip-reason");
    for (const std::string& name : NamesIn(made))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") deb_ = made + "/" + name;
    ASSERT_FALSE(deb_.empty()) << "no package in " << made;
    const ProgramResult extracted =
        RunProgram({.program = "/usr/bin/dpkg-deb", .args = {"-x", deb_, root_.path()}});
    ASSERT_EQ(extracted.exit_status, 0) << extracted.errors;
  }

  std::string Field(const std::string& name) const {
    std::string value =
        RunProgram({.program = "/usr/bin/dpkg-deb", .args = {"-f", deb_, name}}).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  std::string deb_;
  TempDir root_;
};

// A page under man1 promises a command of that name: only vaultix and
// vaultix-archive are ones.
TEST_F(Package, ManPagesOnlyForProgramsOnPath) {
  const std::vector<std::string> pages = NamesIn(root_ / "usr/share/man/man1");
  EXPECT_EQ(pages, (std::vector<std::string>{"vaultix-archive.1.gz", "vaultix.1.gz"}));
  for (const std::string& page : pages) {
    EXPECT_TRUE(Exists(root_ / ("usr/bin/" + page.substr(0, page.find('.'))))) << page;
    const std::string bytes = root_.Read("usr/share/man/man1/" + page);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << "gzip";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "no time stamp (gzip -n)";
  }
  EXPECT_EQ(NamesIn(root_ / "usr/bin"), (std::vector<std::string>{"vaultix", "vaultix-archive"}));
  EXPECT_EQ(NamesIn(root_ / "usr/share/doc/vaultix/tools"),
            (std::vector<std::string>{"arj.1.gz", "dupekit.1.gz", "pak.1.gz", "pkzip.1.gz",
                                      "vaultix-cmd.1.gz"}));
}

TEST_F(Package, ShipsItsDocumentsAndNamesWhatTheRunNeeds) {
  EXPECT_EQ(
      NamesIn(root_ / "usr/share/doc/vaultix"),
      (std::vector<std::string>{"README.md", "changelog.gz", "copyright", "examples", "tools"}));
  EXPECT_EQ(NamesIn(root_ / "usr/share/doc/vaultix/examples"),
            (std::vector<std::string>{
                "make-board.sh", "offsite.env", "vaultix-archive.service", "vaultix-archive.timer",
                "vaultix-backup.service", "vaultix-backup.timer", "vaultix-failure@.service",
                "vaultix-mail-failure", "vaultix-offsite-check.service",
                "vaultix-offsite-check.timer", "vaultix-offsite.service", "vaultix.cron"}));
  const std::string depends = Field("Depends");
  for (const char* tool : {"arj", "arc", "nomarch"})
    EXPECT_NE((", " + depends + ",").find(std::string(", ") + tool + ","), std::string::npos)
        << depends;
  // Off-site copies need rclone and age; the backups do not.
  EXPECT_EQ(Field("Recommends"), "unzip, rclone, age, openssh-client");
  EXPECT_NE(Field("Description").find('\n'), std::string::npos) << "an extended description";
}

// The README's install steps install the package that package.sh makes, and
// the nightly examples' mail has an agent to go through.
TEST_F(Package, TheQuickStartInstallsThisPackageAndMailHasAnAgent) {
  const std::string readme = ReadFile(VAULTIX_SOURCE_DIR "/README.md");
  const size_t block = readme.rfind("```sh", readme.find("\nsh scripts/package.sh"));
  ASSERT_NE(block, std::string::npos) << "no block that makes the package";
  const std::string quick = readme.substr(block, readme.find("\n```\n", block) - block);
  ASSERT_NE(quick.find("\nsh scripts/package.sh"), std::string::npos) << quick;
  const std::string install = "\napt-get install ./";
  const size_t at = quick.find(install);
  ASSERT_NE(at, std::string::npos) << quick;
  const size_t from = at + install.size();
  const std::string path = quick.substr(from, quick.find(' ', from) - from);
  // package.sh's default build directory, and cpack's name for the package.
  const std::string made = ".build/package/deb/";
  ASSERT_TRUE(path.starts_with(made)) << path;
  const std::string name = deb_.substr(deb_.rfind('/') + 1);
  EXPECT_EQ(fnmatch(path.substr(made.size()).c_str(), name.c_str(), 0), 0) << path << " " << name;
  EXPECT_NE(ReadFile(VAULTIX_SOURCE_DIR "/scripts/package.sh").find("${1:-.build/package}"),
            std::string::npos);
  EXPECT_NE(Field("Suggests").find("mail-transport-agent"), std::string::npos) << Field("Suggests");
}

// The shipped units as systemd reads them, the services starting the
// package's programs: an unknown key or a missing program is reported.  The
// services' exposure stays as low as their hardening made it.
TEST_F(Package, SystemdUnitsVerifyAndStayHardened) {
  if (!Exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string examples = root_ / "usr/share/doc/vaultix/examples";
  const TempDir units;
  const std::vector<std::string> services = {
      "vaultix-backup.service", "vaultix-archive.service", "vaultix-offsite.service",
      "vaultix-offsite-check.service", "vaultix-failure@.service"};
  // Each ExecStart runs the package's program of that name; the mail script
  // is where the failure unit's comment says to copy it.
  for (const std::string& unit : services) {
    std::string service = ReadFile(examples + "/" + unit);
    service = Replace(service, "ExecStart=/usr/bin/", "ExecStart=" + (root_ / "usr/bin/"));
    service = Replace(service, "/usr/local/bin/", examples + "/");
    units.Write(unit, service);
  }
  std::vector<std::string> args = {"verify", "--man=no"};
  for (const std::string& unit : services) args.push_back(units / unit);
  for (const char* timer :
       {"vaultix-backup.timer", "vaultix-archive.timer", "vaultix-offsite-check.timer"}) {
    units.Write(timer, ReadFile(examples + "/" + timer));
    args.push_back(units / timer);
  }
  const ProgramResult verified = RunProgram({.program = "/usr/bin/systemd-analyze", .args = args});
  EXPECT_EQ(verified.exit_status, 0) << verified.errors;
  EXPECT_EQ(verified.output + verified.errors, "");

  // The README quotes 0.6 for the two, 1.6 for the off-site copy and its
  // check, which need the network; above 1.0 (2.0) a hardening line was lost.
  for (const auto& [unit, threshold] :
       {std::pair{"vaultix-backup.service", "10"}, std::pair{"vaultix-archive.service", "10"},
        std::pair{"vaultix-offsite.service", "20"},
        std::pair{"vaultix-offsite-check.service", "20"}}) {
    const ProgramResult scored =
        RunProgram({.program = "/usr/bin/systemd-analyze",
                    .args = {"security", "--offline=true", std::string("--threshold=") + threshold,
                             units / unit}});
    EXPECT_EQ(scored.exit_status, 0) << unit << "\n" << scored.output;
  }
}

struct Check {
  const char* archiver;
  std::vector<std::string> test_command;     // the archive's path is appended
  std::vector<std::string> extract_command;  // into the current directory, likewise
};

// Names the case in test listings.
void PrintTo(const Check& format, std::ostream* out) {
  *out << format.archiver;
}

ProgramResult RunWithArchive(std::vector<std::string> command, const std::string& archive,
                             const std::string& directory = "") {
  command.push_back(archive);
  return RunProgram({.program = command[0],
                     .args = {command.begin() + 1, command.end()},
                     .directory = directory});
}

class InstalledPackageBackup : public Package, public ::testing::WithParamInterface<Check> {};

// The installed make-board.sh lays out the board and the installed vaultix
// backs it up: PATH holds the root's programs and the real archivers only.
TEST_P(InstalledPackageBackup, BacksUpWithTheInstalledProgramsOnly) {
  const TempDir board;
  const std::string examples = root_ / "usr/share/doc/vaultix/examples";
  const ProgramResult made = RunProgram(
      {.program = "/bin/sh",
       .args = {examples + "/make-board.sh", board.path(), "40", "12", GetParam().archiver}});
  ASSERT_EQ(made.exit_status, 0) << made.errors;
  const ProgramResult run =
      RunProgram({.program = root_ / "usr/bin/vaultix",
                  .directory = board.path(),
                  .env = {"PATH=" + (root_ / "usr/bin") + ":/usr/bin:/bin", "VAULTIX_BIN"}});
  ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
  const std::string name = TodaysDateStamp() + "." + GetParam().archiver;
  EXPECT_EQ(NamesIn(board / "BACKUP"), std::vector<std::string>{name});
  const std::string archive = board / ("BACKUP/" + name);
  const ProgramResult tested = RunWithArchive(GetParam().test_command, archive);
  EXPECT_EQ(tested.exit_status, 0) << tested.output << tested.errors;
  const TempDir out;
  ASSERT_EQ(RunWithArchive(GetParam().extract_command, archive, out.path()).exit_status, 0);
  for (const std::string& file : NamesIn(board / "MAIN"))
    EXPECT_EQ(out.Read(Upper(file)), board.Read("MAIN/" + file)) << file;
}

// The package as released: its vaultix has the host's clock only, whatever
// the tests' clock setting says.  --check names the day's archive.
TEST_F(Package, ItsProgramsIgnoreTheTestsClockSetting) {
  const TempDir board;
  const ProgramResult made =
      RunProgram({.program = "/bin/sh",
                  .args = {root_ / "usr/share/doc/vaultix/examples/make-board.sh", board.path(),
                           "40", "12", "ZIP"}});
  ASSERT_EQ(made.exit_status, 0) << made.errors;
  const std::string before = HostDateStamp();
  const ProgramResult check =
      RunProgram({.program = root_ / "usr/bin/vaultix",
                  .args = {"--check"},
                  .directory = board.path(),
                  .env = {"PATH=" + (root_ / "usr/bin") + ":/usr/bin:/bin", "VAULTIX_BIN",
                          std::string("VAULTIX_CLOCK=") + kForeignMoment}});
  const std::string after = HostDateStamp();
  EXPECT_EQ(check.exit_status, 0) << check.output << check.errors;
  EXPECT_TRUE(check.output.find("BACKUP\\" + before) != std::string::npos ||
              check.output.find("BACKUP\\" + after) != std::string::npos)
      << check.output;
  EXPECT_EQ(check.output.find("02-03-01"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, InstalledPackageBackup,
    ::testing::Values(Check{"ZIP", {"/usr/bin/unzip", "-tq"}, {"/usr/bin/unzip", "-q"}},
                      Check{"ARJ", {"/usr/bin/arj", "t"}, {"/usr/bin/arj", "e"}},
                      Check{"PAK", {"/usr/bin/nomarch", "-t"}, {"/usr/bin/nomarch", "-U"}}),
    [](const auto& case_info) { return std::string(case_info.param.archiver); });

}  // namespace
