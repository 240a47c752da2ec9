// What rclone's lsjson says about the files at a remote: the few fields
// that offsite and fetch use, read from its JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RemoteFile {
  std::string name;
  int64_t size = -1;  // -1 when the remote does not know it
  std::string md5;    // lower-case hex; empty when the remote has none
  std::string sha1;
  bool directory = false;
};

// The entries of lsjson's array (one object with --stat); none when the text
// is no such JSON.
std::optional<std::vector<RemoteFile>> ParseListing(std::string_view json);
