/*
 * Keeps an rclone SFTP server running as a child process and writes the client configuration that
 * points at it. The constructor picks a port, obscures the password, writes the configuration and
 * then calls Start, which moves to another port while the chosen one is taken. Environment hands
 * that configuration to client programs and to the server itself. pid_ is positive only while
 * there is a child to stop. The key helpers at the end stand apart from the server and run
 * age-keygen and ssh-keygen.
 */
#include "tests/support/sftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char kUser[] = "vaultix";
constexpr const char kPassword[] = "loopback-only";

// Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
// Closing the socket gives the port up again, so the number is only a likely free one.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no free port on 127.0.0.1";
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

SftpServer::SftpServer(const std::string& root, const std::string& work,
                       const std::vector<std::string>& options, const std::string& client_settings)
    : root_(root),
      work_(work),
      options_(options),
      client_settings_(client_settings),
      port_(FreeLoopbackPort()) {
  // The client's configuration needs the password in rclone's obscured form, while the server
  // takes the plain one as an argument. This must therefore run before WriteClientConfiguration.
  const ProgramResult obscured =
      RunProgram({.program = "/usr/bin/rclone", .args = {"obscure", kPassword}, .directory = work});
  EXPECT_EQ(obscured.exit_status, 0) << obscured.errors;
  obscured_password_ = Trimmed(obscured.output);
  WriteClientConfiguration();
  Start();
}

void SftpServer::WriteClientConfiguration() const {
  // client_settings_ comes last so that its lines still belong to the [offsite] section.
  WriteFile(work_ + "/rclone.conf",
            "[offsite]\ntype = sftp\nhost = 127.0.0.1\nport = " + std::to_string(port_) +
                "\nuser = " + kUser + "\npass = " + obscured_password_ + "\n" + client_settings_);
}

SftpServer::~SftpServer() {
  Stop();
}

std::vector<std::string> SftpServer::Environment() const {
  return {"RCLONE_CONFIG=" + work_ + "/rclone.conf", "XDG_CACHE_HOME=" + work_ + "/cache"};
}

bool SftpServer::StartOnPort() {
  const std::string log = work_ + "/server.log";
  // Emptied before each start: a restart would otherwise find the previous server's "listening on"
  // and return before the new one is ready. It also creates the file, which the child opens
  // without O_CREAT.
  WriteFile(log, "");
  std::vector<std::string> args = {"/usr/bin/rclone",
                                   "serve",
                                   "sftp",
                                   root_,
                                   "--addr",
                                   "127.0.0.1:" + std::to_string(port_),
                                   "--user",
                                   kUser,
                                   "--pass",
                                   kPassword,
                                   "--dir-cache-time",
                                   "0s"};
  args.insert(args.end(), options_.begin(), options_.end());
  std::vector<std::string> env = ChildEnvironment(Environment());
  pid_ = fork();
  if (pid_ == 0) {
    // Never outlives the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(log.c_str(), O_WRONLY | O_APPEND);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    for (std::string& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stream flushing that the
    // child copied from the test.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(log).find("listening on") == std::string::npos) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused; -1 keeps Stop from signalling a
      // stranger.
      pid_ = -1;
      if (ReadFile(log).find("address already in use") != std::string::npos) return false;
      ADD_FAILURE() << "rclone serve sftp ended at its start: " << ReadFile(log);
      // True here means that another port would not help; the failure is already recorded.
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "rclone serve sftp did not start: " << ReadFile(log);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A free port is free only when it is asked for: another test's server may
// take it first, and then this one moves, its clients' configuration too.
void SftpServer::Start() {
  for (int tries = 0; tries < 20; ++tries) {
    if (StartOnPort()) return;
    port_ = FreeLoopbackPort();
    WriteClientConfiguration();
  }
  ADD_FAILURE() << "no port on 127.0.0.1 stayed free for rclone serve sftp";
}

void SftpServer::Stop() {
  // Lets Stop be called twice, and keeps kill from getting -1, which would signal every process it
  // may.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string MakeAgeKey(const std::string& dir, const std::string& name, std::string& recipients) {
  const std::string identity = dir + "/" + name + ".key";
  const ProgramResult made =
      RunProgram({.program = "/usr/bin/age-keygen", .args = {"-o", identity}, .directory = dir});
  EXPECT_EQ(made.exit_status, 0) << made.errors;
  // -y derives the public key from the identity file just written, so the first run must come
  // before this one.
  const ProgramResult public_key =
      RunProgram({.program = "/usr/bin/age-keygen", .args = {"-y", identity}, .directory = dir});
  EXPECT_EQ(public_key.exit_status, 0) << public_key.errors;
  recipients = dir + "/" + name + ".pub";
  WriteFile(recipients, public_key.output);
  return identity;
}

std::string MakeSigningKey(const std::string& dir, const std::string& name,
                           std::string& verify_key) {
  const std::string key = dir + "/" + name;
  const ProgramResult made =
      RunProgram({.program = "/usr/bin/ssh-keygen",
                  .args = {"-q", "-t", "ed25519", "-N", "", "-C", name, "-f", key},
                  .directory = dir});
  EXPECT_EQ(made.exit_status, 0) << made.errors;
  verify_key = key + ".pub";
  return key;
}
