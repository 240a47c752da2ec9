/*
 * Checks the text of a recipients file line by line and stops at the first line that does not
 * belong, giving its number. A file without a single key fails too.
 */
#include "archives/remote/recipients.h"

#include <string_view>

namespace {

constexpr std::string_view kBech32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l1";

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The carriage return goes too, so a file with CRLF line ends reads the same.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// age1 and bech32 (native keys and plugins' alike), or an SSH public key;
// age itself checks the rest when it encrypts.
bool IsRecipient(std::string_view line) {
  if (line.starts_with("age1")) {
    return line.size() > 8 && line.find_first_not_of(kBech32, 4) == std::string_view::npos;
  }
  // An SSH key's data starts with a four-byte length whose first three bytes are zero, which is
  // "AAAA" in base64.
  for (std::string_view kind : {"ssh-ed25519 ", "ssh-rsa "}) {
    if (line.starts_with(kind)) return Trimmed(line.substr(kind.size())).starts_with("AAAA");
  }
  return false;
}

}  // namespace

std::string WhyNotRecipients(const std::string& text, const std::string& shown) {
  std::string_view rest = text;
  int number = 0, recipients = 0;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = Trimmed(rest.substr(0, end));
    // The last line may lack its newline; end + 1 would then go past the text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++number;
    const std::string at = "line " + std::to_string(number) + " of the recipients file " + shown;
    // Comes before the comment test, so a private key behind a "#" is refused too. The message
    // gives the line's number, not its text.
    if (line.find("AGE-SECRET-KEY-") != std::string_view::npos ||
        line.find("PRIVATE KEY") != std::string_view::npos) {
      return at + " is a private key; only public keys belong on this machine";
    }
    if (line.empty() || line.front() == '#') continue;
    if (!IsRecipient(line)) {
      return at + " is not an age public key (age1... or an ssh-ed25519 or ssh-rsa key)";
    }
    ++recipients;
  }
  if (recipients == 0) return "the recipients file " + shown + " names no recipient";
  return "";
}
