/*
 * Builds, signs, parses and checks the small text file that vouches for a copy, leaving the
 * cryptography to ssh-keygen run as a child. For sending, StatementText gives the text and
 * SignStatement puts the signature after it. For checking, WhyNotSignedCopy parses the file
 * strictly, has ssh-keygen check the signature over the very bytes read, and then compares name
 * and day. In the functions that run ssh-keygen, a returned ArchiveError means the work could not
 * be carried out, while a filled why is a verdict on the file or key.
 */
#include "archives/remote/copy_signature.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "archives/common/archive_error.h"
#include "archives/common/output.h"
#include "archives/disk/open_backup.h"
#include "archives/remote/rclone_age.h"
#include "host/environment.h"
#include "host/host_files.h"
#include "host/host_io.h"
#include "host/own_temporaries.h"
#include "host/path_rules.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"
#include "toolkit/real_tool.h"
#include "toolkit/temporaries.h"

namespace {

// The namespace binds a signature to this use: no signature the key makes
// for anything else can pass for a copy's.
constexpr const char kNamespace[] = "vaultix-offsite";
// WhyNotSignedBy writes this name into the allowed signers file and also asks for it with -I;
// ssh-keygen accepts the signature only when the two match.
constexpr const char kPrincipal[] = "vaultix";
constexpr std::string_view kFirstLine = "vaultix off-site copy 1";
constexpr std::string_view kArmorStart = "-----BEGIN SSH SIGNATURE-----\n";
constexpr std::string_view kArmorEnd = "-----END SSH SIGNATURE-----\n";
constexpr const char kWorkPrefix[] = "vaultix-verify.";
constexpr size_t kLongestFile = 8192;

// Digits as to_string writes them: one spelling of each number.
bool Number(std::string_view text, int64_t& value) {
  // So "0" and "42" pass, while "", "042", "+42" and "-1" do not; a number too large for int64_t
  // fails in from_chars, and trailing characters fail the end check.
  if (text.empty() || text[0] < '0' || text[0] > '9' || (text.size() > 1 && text[0] == '0'))
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool Hex(std::string_view text, size_t digits) {
  return text.size() == digits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A copy's name is a dated archive's and ".age": no separator, no blank.
bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

// ssh-keygen's last line, or the one that says a key file is open to
// others: it ends with "No private key found" for that too.
std::string OneLine(std::string said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  // When the phrase is found, the text is cut at the end of its line, which makes that line the
  // last one; otherwise the text's own last line is taken. From the three lines "a", "b are too
  // open." and "c" comes "b are too open."
  const size_t open = said.find(" are too open");
  const size_t end = open == std::string::npos ? said.size() : said.find('\n', open);
  said.resize(std::min(end, said.size()));
  const size_t last = said.rfind('\n');
  if (last != std::string::npos) said.erase(0, last + 1);
  return OnOneLine(said);
}

ArchiveDate LocalDayOfNs(int64_t ns) {
  const time_t when = static_cast<time_t>(ns / 1'000'000'000);
  tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

std::string SignatureNameOf(const std::string& copy_name) {
  return copy_name + ".sig";
}

std::string StatementText(const CopyStatement& s) {
  // ReadSignatureFile accepts this layout and no other, and the signature covers each byte of it:
  // a change of wording, order or spacing here needs the same change there, and files already
  // signed would then no longer read.
  return std::string(kFirstLine) + "\nname " + s.name + "\nwritten " +
         std::to_string(s.written_ns) + "\narchive-size " + std::to_string(s.archive_size) +
         "\nsize " + std::to_string(s.sent_size) + "\nsha256 " + s.sha256 + "\nmd5 " + s.md5 +
         "\nsha1 " + s.sha1 + "\n";
}

std::string ReadSignatureFile(std::string_view file, CopyStatement& statement,
                              std::string& statement_text, std::string& signature) {
  if (file.size() > kLongestFile) return "it is longer than any signature file";
  const size_t armor = file.find(kArmorStart);
  if (armor == std::string_view::npos || !file.ends_with(kArmorEnd)) {
    return "it holds no SSH signature";
  }
  // The split is at the first armor line. What stands before it is kept byte for byte, because
  // ssh-keygen must be given just what was signed. Both outputs are set from here on, even when a
  // later check fails.
  statement_text = std::string(file.substr(0, armor));
  signature = std::string(file.substr(armor));
  // Exactly the lines StatementText writes, in its order: what is signed
  // can be read only one way.
  std::vector<std::string_view> lines;
  std::string_view rest = statement_text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return "its statement does not end with a new line";
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  static constexpr std::string_view kKeys[] = {"name ",   "written ", "archive-size ", "size ",
                                               "sha256 ", "md5 ",     "sha1 "};
  // Eight lines: the fixed first line and one for each of the seven keys. A missing, repeated or
  // additional line fails by the count or by the key expected at its place.
  if (lines.size() != 1 + std::size(kKeys) || lines[0] != kFirstLine) {
    return "its statement is not one of a copy";
  }
  std::string_view value[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (!lines[i + 1].starts_with(kKeys[i])) return "its statement is not one of a copy";
    value[i] = lines[i + 1].substr(kKeys[i].size());
  }
  CopyStatement read{.name = std::string(value[0]),
                     .sha256 = std::string(value[4]),
                     .md5 = std::string(value[5]),
                     .sha1 = std::string(value[6])};
  // The values are checked in a local, so that statement is left as it was unless the whole text
  // holds. The hash lengths are the hex digits of SHA-256, MD5 and SHA-1.
  if (!PlainName(read.name) || !Number(value[1], read.written_ns) ||
      !Number(value[2], read.archive_size) || !Number(value[3], read.sent_size) ||
      !Hex(read.sha256, 64) || !Hex(read.md5, 32) || !Hex(read.sha1, 40)) {
    return "its statement is not one of a copy";
  }
  statement = read;
  return "";
}

std::string WhyNotVerifyKey(const std::string& text, const std::string& shown) {
  if (text.find("PRIVATE KEY") != std::string::npos) {
    return "the verify key " + shown + " is a private key; give its public half (.pub)";
  }
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The key is later put into a line of the allowed signers file, where a second line would be
  // another entry and quotes delimit options; hence one line without either. A comment after the
  // key is let through.
  if (line.find('\n') != std::string_view::npos || !line.starts_with("ssh-ed25519 AAAA") ||
      line.find_first_of("\"\r\t") != std::string_view::npos) {
    return "the verify key " + shown + " is not one ssh-ed25519 public key";
  }
  return "";
}

ArchiveError SignStatement(const std::string& ssh_keygen, const std::string& key,
                           const std::string& statement_text, std::string& signature_file,
                           std::string& why) {
  ArchiveError error;
  const UniqueFd input(KeptFile("the statement", statement_text, error));
  const UniqueFd output(KeptFile("the signature", "", error));
  if (error) return error;
  // Given no file name, ssh-keygen signs its standard input and writes the signature to standard
  // output. The -n value must equal the one WhyNotSignedBy verifies with.
  ToolRun run{.program = ssh_keygen, .args = {"-q", "-Y", "sign", "-f", key, "-n", kNamespace}};
  run.input = input.get();
  run.output = output.get();
  int status = 0;
  std::string words;
  error = RunBriefly(run, status, words);
  const std::string signature = ReadAllOf(output.get());
  if (error) return error;
  why.clear();
  // These are the start and end that ReadSignatureFile looks for, so an exit status of 0 with
  // output cut short is not taken for a signature.
  if (status != 0 || !signature.starts_with(kArmorStart) || !signature.ends_with(kArmorEnd)) {
    why = "ssh-keygen cannot sign with the signing key " + key + " (ssh-keygen: " + OneLine(words) +
          ")";
    return {};
  }
  signature_file = statement_text + signature;
  return {};
}

ArchiveError WhyNotSignedBy(const std::string& ssh_keygen, const std::string& verify_key_text,
                            const std::string& statement_text, const std::string& signature,
                            std::string& why) {
  std::string key = verify_key_text;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  int scratch_fd = -1;
  if (ArchiveError error = OpenScratchDirectory(scratch_fd)) return error;
  // Closed last, once the work directory made in it is gone.
  const UniqueFd scratch(scratch_fd);
  std::string work_name;
  UniqueFd work(MakeTemporaryDirectory(scratch.get(), kWorkPrefix, work_name));
  if (!work) return Failure("cannot make a private work directory: " + SystemError());
  // The work directory goes whether or not ssh-keygen ran.
  const auto end_work = [&] {
    // Called where preparing failed or after ssh-keygen has ended, not earlier: ssh-keygen opens
    // both files in this directory by their paths.
    work.reset();
    RemoveOwnTemporary(scratch.get(), work_name.c_str(), kWorkPrefix);
    KeepFromNowOn(scratch.get(), work_name);
  };
  ArchiveError error;
  const std::string work_path = JoinedPath(TemporaryDirectory(), work_name);
  // The signers line comes out as: vaultix namespaces="vaultix-offsite" ssh-ed25519 AAAA..., which
  // ties the key to one principal and one namespace. The new line is added here, which is why the
  // key's own was stripped above.
  for (const auto& [name, text] :
       {std::pair<const char*, std::string>{"allowed", std::string(kPrincipal) + " namespaces=\"" +
                                                           kNamespace + "\" " + key + "\n"},
        std::pair<const char*, std::string>{"signature", signature}}) {
    if (error) break;
    UniqueFd fd(OpenInDirectory(work.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!fd || !WriteAll(fd.get(), text) || fd.Close() != 0) {
      error = Failure("cannot write a private work file: " + SystemError());
    }
  }
  const UniqueFd input(error ? -1 : KeptFile("the statement", statement_text, error));
  if (error) {
    end_work();
    return error;
  }
  ToolRun run{.program = ssh_keygen,
              .args = {"-Y", "verify", "-f", work_path + "/allowed", "-I", kPrincipal, "-n",
                       kNamespace, "-s", work_path + "/signature"}};
  run.input = input.get();
  int status = 0;
  std::string words;
  error = RunBriefly(run, status, words);
  end_work();
  if (error) return error;
  why = status == 0 ? ""
                    : "its signature is not the verify key's (ssh-keygen: " + OneLine(words) + ")";
  return {};
}

std::string ReadVerifyKey(const std::string& path, std::string& why) {
  const UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  if (!fd) {
    why = CannotBeRead("the verify key " + path);
    return "";
  }
  BlockFromNowOn(fd.get());
  const std::string text = ReadAllOf(fd.get());
  why = WhyNotVerifyKey(text, path);
  return why.empty() ? text : "";
}

ArchiveError WhyNotSignedCopy(const std::string& ssh_keygen, const std::string& verify_key_text,
                              std::string_view file, const std::string& name,
                              const ArchiveDate& date, CopyStatement& statement, std::string& why) {
  std::string text, signature;
  // This fills statement before its signature has been checked, so a caller may use it only once
  // why has come back empty.
  why = ReadSignatureFile(file, statement, text, signature);
  if (!why.empty()) {
    why = SignatureNameOf(name) + " is no signature file (" + why + ")";
    return {};
  }
  if (ArchiveError error = WhyNotSignedBy(ssh_keygen, verify_key_text, text, signature, why)) {
    return error;
  }
  if (!why.empty()) return {};
  // A good signature moved to another name, or an old archive's signed
  // under a newer day's name, is no signature of this copy.
  const ArchiveDate written = LocalDayOfNs(statement.written_ns);
  // For a copy dated 12-25-26, an archive written on 12-25 gives 0 and one written just after
  // midnight on 12-26 gives 1, both accepted; 12-24 gives -1 and 12-27 gives 2, both refused.
  const long days = DayNumberOf(written) - DayNumberOf(date);
  if (statement.name != name) {
    why = "its signature is for " + statement.name;
  } else if (days != 0 && days != 1) {
    why =
        "its signature says it was written on " + StampOf(written) + ", not on the day in its name";
  }
  return {};
}
