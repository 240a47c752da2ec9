/*
 * Walks the text once from left to right, deciding at each position whether to escape a control or
 * copy a character. UTF-8 sequences are taken whole, because their later bytes can have the same
 * values as C1 controls.
 */
#include "host/shown_text.h"

namespace {

constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kFirstC1 = 0x80, kLastC1 = 0x9f;
// U+0080 to U+009F in UTF-8: 0xC2 followed by one of the C1 bytes.
constexpr unsigned char kC1Lead = 0xc2;

bool IsContinuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// The length of a well-formed UTF-8 sequence of two or more bytes at the
// start of text, else 0.
size_t Utf8SequenceAt(std::string_view text) {
  // The text must not be empty: its first byte is read unchecked.
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4
                        : lead >= 0xe0               ? (lead <= 0xef ? 3 : 0)
                        : lead >= 0xc2               ? 2
                                                     : 0;
  // A sequence cut off by the end of the text counts as none.
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

void AppendEscaped(std::string& out, unsigned char c) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

}  // namespace

std::string ShownText(std::string_view text, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n' && keep_line_ends) {
      out += '\n';
      ++at;
      continue;
    }
    // A C1 value seen here stands alone, since a sequence's later bytes are skipped with its lead.
    if (c < 0x20 || c == kDelete || (c >= kFirstC1 && c <= kLastC1)) {
      AppendEscaped(out, c);
      ++at;
      continue;
    }
    const size_t sequence = c >= 0x80 ? Utf8SequenceAt(text.substr(at)) : 0;
    // The lower bound is already checked, as a continuation byte is at least 0x80. So C2 9B is
    // escaped as two bytes, while C2 A0 passes.
    if (sequence == 2 && c == kC1Lead && static_cast<unsigned char>(text[at + 1]) <= kLastC1) {
      AppendEscaped(out, c);
      AppendEscaped(out, static_cast<unsigned char>(text[at + 1]));
      at += 2;
      continue;
    }
    // A byte that starts no sequence advances by one, so the next is judged afresh: E2 9B at the
    // end passes E2 and escapes 9B.
    const size_t length = sequence > 0 ? sequence : 1;
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}
