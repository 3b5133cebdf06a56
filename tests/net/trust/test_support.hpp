#pragma once
// Test fixtures shared by the networking tests: temporary folders, child processes, and a small
// certificate authority made with the openssl command at test time (no key is ever committed).

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace kestrove::testing {

using test::TempDir;

std::string read_file(const std::string& path);

// Runs a program found on PATH with its output discarded; returns its exit status (-1 when it
// could not be run or was killed).
int run_command(const std::vector<std::string>& argv);

// A child process whose standard output the test reads line by line. Killed and reaped when
// dropped.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }
  // The next line of output without its line feed, or nothing at end of output or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = test::kWaitDeadline);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

// Collects the lines logged under one target while it lives ("level|message fields").
class LogCapture {
 public:
  explicit LogCapture(std::string target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  struct Sink;
  std::string target_;
  std::shared_ptr<Sink> sink_;
};

// Certificates for 127.0.0.1 and "localhost". Generated once per test process.
struct TestPki {
  std::string ca_pem;             // "Test CA"
  std::string server_pem;         // for DNS:localhost and IP:127.0.0.1, issued by the CA
  std::string server_key;
  std::string other_ca_pem;       // a second, unrelated CA
  std::string other_server_pem;   // the same names, issued by the second CA
  std::string other_server_key;
  std::string wrong_name_pem;     // issued by the CA for DNS:elsewhere.invalid only
  std::string wrong_name_key;

  static const TestPki& shared();
};

}  // namespace kestrove::testing
