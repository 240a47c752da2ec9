// Any bytes as a copy's signature file at the remote, and as the verify
// key: a signature file is read only when its statement is exactly the one
// StatementText writes and the rest is one armoured signature; a verify key
// is taken only as one line that cannot add options to ssh-keygen's file of
// allowed signers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archives/remote/copy_signature.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  CopyStatement statement;
  std::string text, signature;
  if (ReadSignatureFile(file, statement, text, signature).empty()) {
    FUZZ_CHECK(text + signature == file);
    FUZZ_CHECK(StatementText(statement) == text);
    FUZZ_CHECK(signature.starts_with("-----BEGIN SSH SIGNATURE-----\n"));
    FUZZ_CHECK(statement.name.find('/') == std::string::npos &&
               statement.name.find('\n') == std::string::npos);
  }
  const std::string key(file);
  if (WhyNotVerifyKey(key, "K").empty()) {
    std::string line = key;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('"') == std::string::npos);
    FUZZ_CHECK(line.starts_with("ssh-ed25519 AAAA"));
  }
  return 0;
}
