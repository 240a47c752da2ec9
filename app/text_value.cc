/*
 * Joins text while keeping it within kMaxTextLength. The length is checked before anything is
 * joined, and a result past the limit leaves a failure note and stops the run, passing on the
 * caller's source location.
 */
#include "app/text_value.h"

#include <string>

#include "system/error_stop.h"
#include "system/failure_notes.h"

namespace {

[[noreturn]] void StopTooLong(size_t length, std::source_location where) {
  AddFailureNote("a text of " + std::to_string(length) + " characters was to be made, more than " +
                 std::to_string(kMaxTextLength) + "; the entries of vaultix.cfg are too long");
  StopWithError(kIllegalFunctionCall, where);
}

}  // namespace

std::string Concat(std::initializer_list<std::string_view> pieces, std::source_location where) {
  size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  if (length > kMaxTextLength) StopTooLong(length, where);
  std::string text;
  text.reserve(length);
  for (std::string_view piece : pieces) text += piece;
  return text;
}

void AppendText(std::string& text, std::string_view piece, std::source_location where) {
  // Compares with the room left, which needs text to be within the limit already: 32,766 bytes
  // leave room for one.
  if (piece.size() > kMaxTextLength - text.size()) StopTooLong(text.size() + piece.size(), where);
  text += piece;
}
