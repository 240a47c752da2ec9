/*
 * Builds ArchiveError values from a plain reason or from a BoardError; the hint stays apart from
 * the reason until TextOf joins them, the hint on a line below.
 */
#include "archives/archive_error.h"

#include "system/run_time_errors.h"

ArchiveError Failure(std::string reason, int status, std::source_location where) {
  return {.status = status, .reason = std::move(reason), .hint = {}, .where = where};
}

ArchiveError FailureOf(const BoardError& error) {
  return {.status = error.number,
          .reason = error.reason + ErrorNumberText(error.number, ErrorMessage(error.number)),
          .hint = error.hint,
          .where = error.where};
}

std::string TextOf(const ArchiveError& error) {
  return error.hint.empty() ? error.reason : error.reason + "\n" + error.hint;
}
