/*
 * Turns rclone's JSON text into RemoteFile entries in one pass, with no tree in between.
 * ParseListing runs one Reader over the text; its methods share the position at_, move it past
 * what they recognise, and return false on the first thing that does not fit. That false travels
 * up through the callers and refuses the whole listing, so the result is a complete list or none.
 * Fields without a place in RemoteFile are read for their extent and dropped.
 */
#include "archives/remote/remote_listing.h"

#include <cctype>

namespace {

// A reader of JSON values that keeps only the fields of an entry; any
// malformed text stops it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }

  // A bare object becomes a list of one. An entry is added before it is read, so a failure leaves
  // a half-filled one behind, which ParseListing throws away.
  bool Listing(std::vector<RemoteFile>& files) {
    SkipBlanks();
    if (Peek() == '{') {
      files.emplace_back();
      return Entry(files.back());
    }
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      files.emplace_back();
      if (!Entry(files.back())) return false;
    } while (Take(','));
    return Take(']');
  }

 private:
  // Absent fields keep RemoteFile's defaults, such as size -1. A known field of the wrong kind,
  // say a Size of null, fails the whole listing and not that entry alone.
  bool Entry(RemoteFile& file) {
    return Members([&](const std::string& key) {
      if (key == "Name") return String(&file.name);
      if (key == "Size") return Integer(file.size);
      if (key == "IsDir") return Boolean(file.directory);
      if (key == "Hashes") {
        return Members([&](const std::string& kind) {
          if (kind == "md5") return String(&file.md5);
          if (kind == "sha1") return String(&file.sha1);
          return Skip();
        });
      }
      return Skip();
    });
  }

  // on_member is called with the position just past the colon and must take the whole value, since
  // a comma or the closing brace is expected next. A comma right before the brace fails, as a key
  // has to follow it.
  template <typename OnMember>
  bool Members(OnMember on_member) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string key;
      SkipBlanks();
      if (!String(&key) || !Take(':') || !on_member(key)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Skip() {
    SkipBlanks();
    const char c = Peek();
    if (c == '"') return String(nullptr);
    if (c == '{') return Members([&](const std::string&) { return Skip(); });
    if (c == '[') {
      ++at_;
      if (Take(']')) return true;
      do {
        if (!Skip()) return false;
      } while (Take(','));
      return Take(']');
    }
    bool flag = false;
    if (c == 't' || c == 'f') return Boolean(flag);
    if (text_.substr(at_, 4) == "null") {
      at_ += 4;
      return true;
    }
    // Numbers are passed over loosely, by their characters. A run of none is a failure, which also
    // catches a stray bracket or the end of the text.
    size_t start = at_;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
            std::string_view("+-.eE").find(text_[at_]) != std::string_view::npos)) {
      ++at_;
    }
    return at_ > start;
  }

  bool String(std::string* out) {
    SkipBlanks();
    if (Peek() != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (at_ == text_.size()) return false;
        c = text_[at_++];
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        const size_t simple = kFrom.find(c);
        if (simple != std::string_view::npos) {
          c = kTo[simple];
        } else if (c == 'u') {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          // Our names are ASCII; anything else only has to be skipped right.
          if (out != nullptr) out->push_back(code < 0x80 ? static_cast<char>(code) : '?');
          continue;
        } else {
          return false;
        }
      }
      if (out != nullptr) out->push_back(c);
    }
    return false;
  }

  bool Hex4(unsigned& code) {
    // at_ never passes the size, so the difference cannot wrap.
    if (text_.size() - at_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
    }
    return true;
  }

  bool Integer(int64_t& value) {
    SkipBlanks();
    const bool negative = Take('-');
    size_t start = at_;
    int64_t got = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      // Leaves room for one more digit, even a 9: got may be 922337203685477579 at most, which
      // gives 9223372036854775799 and still fits.
      if (got > (INT64_MAX - 9) / 10) return false;
      got = got * 10 + (text_[at_++] - '0');
    }
    if (at_ == start) return false;
    value = negative ? -got : got;
    return true;
  }

  bool Boolean(bool& value) {
    SkipBlanks();
    for (const auto& [word, meaning] : {std::pair{"true", true}, std::pair{"false", false}}) {
      const std::string_view w = word;
      if (text_.substr(at_, w.size()) == w) {
        at_ += w.size();
        value = meaning;
        return true;
      }
    }
    return false;
  }

  bool Take(char c) {
    SkipBlanks();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // The zero byte given at the end of the text matches none of the characters the callers look
  // for.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void SkipBlanks() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<RemoteFile>> ParseListing(std::string_view json) {
  std::vector<RemoteFile> files;
  Reader reader(json);
  // Anything but blanks after the listing makes the whole text unreadable.
  if (!reader.Listing(files) || !reader.AtEnd()) return std::nullopt;
  return files;
}
