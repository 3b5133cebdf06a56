#pragma once
// A PostgreSQL cluster of a test's own (scripts/pg-cluster), for tests that stop and start the
// database: the shared cluster of scripts/with-services must keep running for everyone else.
// Available when the test services name the PostgreSQL programs (KESTROVE_TEST_PG_BIN).

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/free_port.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::test {

class PrivateCluster {
 public:
  static std::unique_ptr<PrivateCluster> create() {
    const char* bin = std::getenv("KESTROVE_TEST_PG_BIN");
    if (!bin || !*bin) return nullptr;
    return std::unique_ptr<PrivateCluster>(new PrivateCluster(bin));
  }
  ~PrivateCluster() {
    if (running_) run("stop " + dir_ + " immediate");
  }

  // The connection string of the kestrove role on its database (password included).
  std::string url() const {
    return "postgres://kestrove:fault-pw@127.0.0.1:" + std::to_string(port_) + "/kestrove_fault";
  }
  void stop() {
    run("stop " + dir_ + " fast");
    running_ = false;
  }
  void start() {
    run("start " + dir_ + " " + std::to_string(port_) + " -c fsync=off -c full_page_writes=off");
    running_ = true;
  }

 private:
  explicit PrivateCluster(std::string bin) : bin_(std::move(bin)) {
    // The postgres system user (when the tests run as root) must reach the folder.
    ::chmod(tmp_.path().c_str(), 0755);
    dir_ = tmp_.path("pg");
    port_ = free_loopback_port();
    run("init " + dir_);
    start();
    run("psql " + dir_ + " " + std::to_string(port_) +
        " -v ON_ERROR_STOP=1 -c \"CREATE ROLE kestrove LOGIN PASSWORD 'fault-pw'\""
        " -c 'CREATE DATABASE kestrove_fault OWNER kestrove'");
  }
  void run(const std::string& args) {
    std::string cmd = "KESTROVE_PG_BIN='" + bin_ + "' bash scripts/pg-cluster " + args + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pg-cluster failed: " + args);
  }

  std::string bin_;
  TempDir tmp_;
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace kestrove::test
