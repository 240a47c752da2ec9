/*
 * Feeds the same bytes to three nettle hashes and writes the results as hex. Add takes the stream
 * in pieces of any size, in order; Into then finishes the hashes, and HashesOf does both for bytes
 * already in memory.
 */
#include "archives/remote/stream_hashes.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

struct StreamHashes::State {
  md5_ctx md5;
  sha1_ctx sha1;
  sha256_ctx sha256;
};

StreamHashes::StreamHashes() : state_(std::make_unique<State>()) {
  md5_init(&state_->md5);
  sha1_init(&state_->sha1);
  sha256_init(&state_->sha256);
}

// Defined here because deleting State needs its full type, which the header does not have.
StreamHashes::~StreamHashes() = default;

void StreamHashes::Add(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  md5_update(&state_->md5, size, bytes);
  sha1_update(&state_->sha1, size, bytes);
  sha256_update(&state_->sha256, size, bytes);
}

// The digest calls also reset nettle's contexts, so a second Into without an Add between gives the
// hashes of no bytes.
void StreamHashes::Into(SentStream& stream) {
  // Sized for the longest digest and shared by all three, so each must become hex before the next
  // overwrites it.
  uint8_t digest[SHA256_DIGEST_SIZE];
  md5_digest(&state_->md5, MD5_DIGEST_SIZE, digest);
  stream.md5 = Hex(digest, MD5_DIGEST_SIZE);
  sha1_digest(&state_->sha1, SHA1_DIGEST_SIZE, digest);
  stream.sha1 = Hex(digest, SHA1_DIGEST_SIZE);
  sha256_digest(&state_->sha256, SHA256_DIGEST_SIZE, digest);
  stream.sha256 = Hex(digest, SHA256_DIGEST_SIZE);
}

SentStream HashesOf(std::string_view bytes) {
  SentStream stream{.bytes = bytes.size()};
  StreamHashes hashes;
  hashes.Add(bytes.data(), bytes.size());
  hashes.Into(stream);
  return stream;
}
