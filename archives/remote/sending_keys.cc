/*
 * Puts each key through a look of our own and then a trial with the tool itself, age or
 * ssh-keygen. Both functions return an empty error when the key works, and pass on unchanged an
 * error met in running the trial.
 */
#include "archives/remote/sending_keys.h"

#include <fcntl.h>

#include "archives/common/output.h"
#include "archives/remote/copy_signature.h"
#include "archives/remote/recipients.h"
#include "host/host_files.h"
#include "host/path_walk.h"
#include "host/unique_fd.h"

ArchiveError CheckRecipients(const OffsiteTools& tools, const std::string& path) {
  const UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  if (!fd) return Failure(CannotBeRead("the recipients file " + path));
  BlockFromNowOn(fd.get());
  const std::string text = ReadAllOf(fd.get());
  const std::string why = WhyNotRecipients(text, path);
  if (!why.empty()) return Failure(why + "; nothing sent");
  // Its trial goes with its messages, never into our own output.
  int status = 0;
  std::string words;
  if (ArchiveError error =
          RunBriefly({.program = tools.age, .args = {"--encrypt", "--recipients-file", path}},
                     status, words)) {
    return error;
  }
  if (status != 0) {
    return Failure("age refuses the recipients file " + path + " (" + AgeSaid(words) +
                   "); nothing sent");
  }
  return {};
}

ArchiveError CheckSigningKey(const OffsiteTools& tools, const std::string& key) {
  // Opened just to see that it can be, and closed at once, so that a missing key is reported by
  // its path before ssh-keygen runs.
  if (!UniqueFd(OpenNoFollow(key, O_RDONLY)))
    return Failure(CannotBeRead("the signing key " + key));
  std::string signature, why;
  if (ArchiveError error = SignStatement(tools.ssh_keygen, key, "trial\n", signature, why)) {
    return error;
  }
  // The signature itself is dropped; why alone tells whether the key could sign.
  if (!why.empty()) return Failure(why + "; nothing sent");
  return {};
}
