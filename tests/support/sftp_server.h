// rclone's own SFTP server on 127.0.0.1 over a scratch directory, for the
// off-site tests: started by the test, stopped by its pid (and with the
// test, should the test die first), with an rclone configuration of the
// test's own naming it as the remote "offsite".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SftpServer {
 public:
  // Serves root; the configuration and the server's keys go into work.
  // client_settings are more lines of the remote's configuration.
  SftpServer(const std::string& root, const std::string& work,
             const std::vector<std::string>& options = {}, const std::string& client_settings = "");
  ~SftpServer();
  SftpServer(const SftpServer&) = delete;
  SftpServer& operator=(const SftpServer&) = delete;

  // Stopped, and started again on the same port.
  void Stop();
  void Start();
  pid_t pid() const { return pid_; }

  // RCLONE_CONFIG=... and the cache for the child's environment.
  std::vector<std::string> Environment() const;
  int port() const { return port_; }

 private:
  std::string root_, work_;
  std::vector<std::string> options_;
  std::string client_settings_, obscured_password_;
  int port_ = 0;
  void WriteClientConfiguration() const;
  // False when the port was taken by another server in the meantime.
  bool StartOnPort();
  pid_t pid_ = -1;
};

// age-keygen's key pair in dir: the identity file, and a recipients file
// holding its public key; returns the identity's path.
std::string MakeAgeKey(const std::string& dir, const std::string& name, std::string& recipients);

// ssh-keygen's ed25519 key pair for signing copies, in dir, without a
// passphrase (a nightly job has nobody to type one): the private key's
// path; verify_key gets the public half's.
std::string MakeSigningKey(const std::string& dir, const std::string& name,
                           std::string& verify_key);
