#include "net/trust/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/process.hpp"

extern char** environ;

namespace kestrove::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

int run_command(const std::vector<std::string>& argv) { return process::run_quietly(argv); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  auto args = c_argv(argv);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  out_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[512];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

struct LogCapture::Sink {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

LogCapture::LogCapture(std::string target) : target_(std::move(target)), sink_(std::make_shared<Sink>()) {
  sink_->ring->set_pattern("%l|%v");
  auto logger = std::make_shared<spdlog::logger>(target_, sink_->ring);
  logger->set_level(spdlog::level::trace);
  spdlog::drop(target_);
  spdlog::register_logger(logger);
}

LogCapture::~LogCapture() { spdlog::drop(target_); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (std::string line : sink_->ring->last_formatted()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

namespace {

void must(int status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string("openssl failed: ") + what);
}

void make_ca(const TempDir& dir, const std::string& name, const std::string& cn) {
  must(run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=" + cn, "-keyout", dir.file(name + ".key"), "-out",
                    dir.file(name + ".pem"), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"}),
       "ca");
}

void make_leaf(const TempDir& dir, const std::string& ca, const std::string& name, const std::string& san) {
  must(run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                    "/CN=localhost", "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".csr")}),
       "csr");
  std::string ext = dir.write(name + ".cnf", "subjectAltName=" + san +
                                                 "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  must(run_command({"openssl", "x509", "-req", "-in", dir.file(name + ".csr"), "-CA", dir.file(ca + ".pem"),
                    "-CAkey", dir.file(ca + ".key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out",
                    dir.file(name + ".pem")}),
       "sign");
}

struct SharedPki {
  TempDir dir;
  TestPki pki;
  SharedPki() {
    make_ca(dir, "ca", "Test CA");
    make_ca(dir, "other-ca", "Other Test CA");
    make_leaf(dir, "ca", "server", "DNS:localhost,IP:127.0.0.1");
    make_leaf(dir, "other-ca", "other-server", "DNS:localhost,IP:127.0.0.1");
    make_leaf(dir, "ca", "wrong-name", "DNS:elsewhere.invalid");
    pki.ca_pem = dir.file("ca.pem");
    pki.server_pem = dir.file("server.pem");
    pki.server_key = dir.file("server.key");
    pki.other_ca_pem = dir.file("other-ca.pem");
    pki.other_server_pem = dir.file("other-server.pem");
    pki.other_server_key = dir.file("other-server.key");
    pki.wrong_name_pem = dir.file("wrong-name.pem");
    pki.wrong_name_key = dir.file("wrong-name.key");
  }
};

}  // namespace

const TestPki& TestPki::shared() {
  static SharedPki shared;
  return shared.pki;
}

}  // namespace kestrove::testing
