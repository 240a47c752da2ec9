// The hashes of what offsite and fetch stream, taken as it passes: MD5 and
// SHA-1 for the remotes' own, SHA-256 for the signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The first bytes of an age file: its header and the body's nonce, which
// only the sender can give again with a body that decrypts.
inline constexpr size_t kCopyHeadBytes = 1024;

struct SentStream {
  uint64_t bytes = 0;             // what age wrote and rclone took
  std::string md5, sha1, sha256;  // of those bytes, lower-case hex
  std::string head;               // the first kCopyHeadBytes of them
};

class StreamHashes {
 public:
  StreamHashes();
  ~StreamHashes();
  void Add(const void* data, size_t size);
  // The lower-case hex of each, into the stream's fields.
  void Into(SentStream& stream);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The size and hashes of bytes at hand, as a stream's.
SentStream HashesOf(std::string_view bytes);
