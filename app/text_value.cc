#include "app/text_value.h"

#include "system/error_stop.h"

std::string Concat(std::initializer_list<std::string_view> pieces, std::source_location where) {
  size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  if (length > kMaxTextLength) StopWithError(kIllegalFunctionCall, where);
  std::string text;
  text.reserve(length);
  for (std::string_view piece : pieces) text += piece;
  return text;
}

void AppendText(std::string& text, std::string_view piece, std::source_location where) {
  if (piece.size() > kMaxTextLength - text.size()) StopWithError(kIllegalFunctionCall, where);
  text += piece;
}
