/*
 * Checks the report text directly, and the stops and the normal end in death-test children, since
 * those never return. Each child sends its standard output to a file in the fixture's temporary
 * directory before it stops; the parent then checks the exit status and reads that file, because
 * EXPECT_EXIT itself matches standard error only. Places are masked in whole-report comparisons,
 * as they change with the line of the call.
 */
#include "system/error_stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "system/error_stop_report.h"
#include "system/error_stop_testing.h"
#include "system/tracked_files.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ExitedWithCode;

TEST(ErrorMessageTest, EveryNumberHasItsTextAndOthersAreUnprintable) {
  struct Case {
    int error;
    const char* message;
  } cases[] = {
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {0, "Unprintable error"},
      {1, "Unprintable error"},
      {6, "Unprintable error"},
      {255, "Unprintable error"},
      {256, "Unprintable error"},
      {-1, "Unprintable error"},
  };
  // The number is streamed so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.error), c.message) << c.error;
}

TEST(ErrorReportTest, IsOneRowBetweenLineEnds) {
  const std::source_location where = std::source_location::current();
  // Two spaces follow VAULTIX: one pads the name to its field of eight, the other opens " at
  // address ".
  EXPECT_EQ(ErrorReport(53, where),
            "\r\nFile not found in module VAULTIX  at address " + PlaceText(where) + "\r\n");
  EXPECT_EQ(ErrorReport(99, where),
            "\r\nUnprintable error in module VAULTIX  at address " + PlaceText(where) + "\r\n");
}

// The place is taken inside the function, so every call of it gives the same one. SecondSite
// differs only in its line, which changes the four digits after the colon.
std::source_location FirstSite() {
  return std::source_location::current();
}
std::source_location SecondSite() {
  return std::source_location::current();
}

TEST(ErrorReportTest, ThePlaceIsStablePerCallSite) {
  EXPECT_EQ(WithPlacesMasked(" at address " + PlaceText(FirstSite())), " at address XXXX:XXXX")
      << PlaceText(FirstSite());
  EXPECT_EQ(PlaceText(FirstSite()), PlaceText(FirstSite()));
  EXPECT_NE(PlaceText(FirstSite()), PlaceText(SecondSite()));
}

class StopTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string output_ = dir_ / "stdout";
};

TEST_F(StopTest, ReportsAndExitsWithTheErrorNumber) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        StopWithError(kInputPastEndOfFile);
      },
      ExitedWithCode(62), "");
  EXPECT_EQ(WithPlacesMasked(ReadFile(output_)),
            "\r\nInput past end of file in module VAULTIX  at address XXXX:XXXX\r\n");
}

// As the run registers it: a console operation out of range is error 5.
TEST_F(StopTest, AnIllegalConsoleCallStopsWithError5) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        SetIllegalCallStop(StopOnIllegalCall);
        MoveCursor(0, 1);
      },
      ExitedWithCode(5), "");
  EXPECT_EQ(WithPlacesMasked(ReadFile(output_)),
            "\r\nIllegal function call in module VAULTIX  at address XXXX:XXXX\r\n");
}

// Status 0 would look like success to a script, so an error of 0 leaves as 255.
TEST_F(StopTest, ANumberOutsideTheTableStillFails) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        StopWithError(0);
      },
      ExitedWithCode(255), "");
  EXPECT_NE(ReadFile(output_).find("Unprintable error in module VAULTIX "), std::string::npos);
}

TEST_F(StopTest, TheNormalEndExitsWithItsStatusAndReportsNothing) {
  // The child truncates the output file when it starts, so the second pass does not see what the
  // first left.
  for (int status : {0, 1}) {
    EXPECT_EXIT(
        {
          StartAsRunWithOutputTo(output_);
          EndRun(status);
        },
        ExitedWithCode(status), "");
    EXPECT_EQ(ReadFile(output_), "");
  }
}

// A tracked descriptor closed behind the tracker's back fails to close
// again (EBADF), which shows whether and when the tracked files are closed.
int TrackStaleFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
  TrackOpenFile(fd);
  // Nothing may open a descriptor between this close and the stop: it could take the same number,
  // and the stop's close would then succeed.
  close(fd);
  return fd;
}

// The status stays 61, the error that began the stop; the failed close adds its report but not its
// 52.
TEST_F(StopTest, AFileThatFailsToCloseIsReportedAfterTheStopsOwnReport) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        TrackStaleFile(dir_ / "file");
        StopWithError(kDiskFull);
      },
      ExitedWithCode(61), "");
  EXPECT_EQ(WithPlacesMasked(ReadFile(output_)),
            "\r\nDisk full in module VAULTIX  at address XXXX:XXXX\r\n"
            "\r\nBad file name or number in module VAULTIX  at address XXXX:XXXX\r\n");
}

// Here no error came first, so the failed close supplies the status, 52 in place of the 0 asked
// for.
TEST_F(StopTest, AFileThatFailsToCloseTurnsTheNormalEndIntoAStop) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        TrackStaleFile(dir_ / "file");
        EndRun(0);
      },
      ExitedWithCode(52), "");
  EXPECT_NE(ReadFile(output_).find("Bad file name or number in module VAULTIX "),
            std::string::npos);
}

// Were the descriptor still listed, EndRun would close it a second time, get EBADF and exit with
// 52.
TEST_F(StopTest, AFileClosedThroughTheTrackerIsNotClosedAgain) {
  EXPECT_EXIT(
      {
        StartAsRunWithOutputTo(output_);
        const int fd = open((dir_ / "file").c_str(), O_RDONLY | O_CREAT, 0644);
        TrackOpenFile(fd);
        if (CloseTrackedFile(fd) != 0) std::_Exit(1);
        EndRun(0);
      },
      ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(output_), "");
}

}  // namespace
