// The off-site tests' fixture: rclone's SFTP server on 127.0.0.1 over a
// scratch directory as the remote "offsite", a board that real runs back
// up, and the sysop's keys kept apart from the board, as they would be off
// the machine.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/archives/dated_board.h"
#include "tests/support/sftp_server.h"

inline constexpr const char kRemote[] = "offsite:board";

// Bytes that no archiver shrinks, so that a transfer takes its time; each
// seed gives other bytes.
inline std::string Incompressible(size_t size, uint64_t seed = 0x9e3779b97f4a7c15) {
  std::string bytes(size, '\0');
  uint64_t state = seed;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

inline size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

class OffsiteTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    side.MakeDir("root");
    side.MakeDir("work");
    sysop.MakeDir("keys");
    server = std::make_unique<SftpServer>(side / "root", side / "work");
    identity = MakeAgeKey(sysop / "keys", "sysop", recipients);
    // The signing key is the board's; its public half, like the identity,
    // is the sysop's, off the machine.
    signing_key = MakeSigningKey(board.board.dir.MakeDir("keys"), "offsite-signing", verify_key);
    const std::string sysops = sysop / "keys/offsite-signing.pub";
    WriteFile(sysops, ReadFile(verify_key));
    verify_key = sysops;
  }

  ProgramResult Archive(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) const {
    std::vector<std::string> all = server->Environment();
    all.insert(all.end(), env.begin(), env.end());
    return board.Tool(args, all);
  }
  ProgramResult Offsite(const std::vector<std::string>& env = {},
                        const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"offsite",  "--to",          kRemote,    "--recipients",
                                     recipients, "--signing-key", signing_key};
    args.insert(args.end(), more.begin(), more.end());
    return Archive(args, env);
  }
  ProgramResult Fetch(const std::string& stamp, const std::vector<std::string>& how,
                      const std::string& key = "") const {
    std::vector<std::string> args = {"fetch",        stamp,        "--from",
                                     kRemote,        "--identity", key.empty() ? identity : key,
                                     "--verify-key", verify_key};
    args.insert(args.end(), how.begin(), how.end());
    return Archive(args);
  }
  // The copies at the remote, without their signature files.
  ProgramResult Check() const {
    return Archive({"offsite", "--to", kRemote, "--check", "--verify-key", verify_key});
  }
  std::vector<std::string> AtRemote() const {
    std::vector<std::string> copies;
    if (!side.Exists("root/board")) return copies;
    for (const std::string& name : NamesIn(side / "root/board")) {
      if (!name.ends_with(".sig")) copies.push_back(name);
    }
    return copies;
  }
  std::string RemoteCopy(const std::string& name) const { return side / ("root/board/" + name); }

  void ExpectMembersLikeLive(const std::string& dir) const {
    EXPECT_EQ(NamesIn(dir), kMembers);
    for (size_t i = 0; i < kMembers.size(); ++i) {
      EXPECT_EQ(ReadFile(dir + "/" + kMembers[i]), ReadFile(board.Live(kLiveNames[i])))
          << kMembers[i];
    }
  }

  DatedBoard board{GetParam()};
  TempDir side, sysop;
  std::unique_ptr<SftpServer> server;
  std::string identity, recipients, signing_key, verify_key;
};
