/*
 * Records the reason and any hint first, because the stop does not return.
 */
#include "app/board_stop.h"

#include "system/error_stop.h"
#include "system/failure_notes.h"

void StopForBoardError(const BoardError& error) {
  AddFailureNote(error.reason);
  if (!error.hint.empty()) AddFailureNote(error.hint);
  StopWithError(error.number, error.where);
}
