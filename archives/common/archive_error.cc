/*
 * Brings failures of the board library, the tools and the placing of files into the one
 * ArchiveError shape or into its words. Each conversion keeps the status its source carried, and
 * the place where the error arose where the source records one.
 */
#include "archives/common/archive_error.h"

#include "host/board_owner.h"
#include "host/host_io.h"
#include "host/run_time_errors.h"

ArchiveError Failure(std::string reason, int status, std::source_location where) {
  return {.status = status, .reason = std::move(reason), .hint = {}, .where = where};
}

// The board's number becomes the exit status, so it must not be 0: an ArchiveError with status 0
// counts as no error.
ArchiveError FailureOf(const BoardError& error) {
  return {.status = error.number,
          .reason = error.reason + ErrorNumberText(error.number, ErrorMessage(error.number)),
          .hint = error.hint,
          .where = error.where};
}

ArchiveError FailureOf(const ToolError& error, std::source_location where) {
  return Failure(error.reason, error.status, where);
}

std::string TextOf(const ArchiveError& error) {
  return error.hint.empty() ? error.reason : error.reason + "\n" + error.hint;
}

std::string PlaceFailureText(const PlaceFailure& failure, const PlaceWords& words) {
  const std::string why = ": " + SystemError(failure.error);
  switch (failure.step) {
    case PlaceStep::kSyncFile:
      return words.sync_file + why;
    case PlaceStep::kCloseFile:
      return words.close_file + why;
    case PlaceStep::kRename:
      return words.rename + why;
    case PlaceStep::kSyncDirectory:
      return words.sync_directory + why;
    case PlaceStep::kNone:
      break;
  }
  return "";
}

std::string CannotBeRead(const std::string& what) {
  // Taken before SwitchedToUser is called, so that nothing done there can replace the error being
  // reported.
  const std::string error = SystemError();
  const std::string user = SwitchedToUser();
  return what + " cannot be read" + (user.empty() ? "" : " by " + user) + ": " + error;
}
