#pragma once
// A PostgreSQL cluster of a test's own (scripts/pg-cluster), for tests that stop and start the
// database: the shared cluster of scripts/with-services must keep running for everyone else.
// Available when the test services name the PostgreSQL programs (KESTROVE_TEST_PG_BIN).
//
// Every step has a deadline: a server held still (a stopped process, a debugger) or one that
// never comes up fails the step, saying which step and how long it was given, instead of leaving
// the test waiting for ever; what the cluster started is then ended at once, also when the
// failed step was its own start.

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/free_port.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::test {

// How long one step of a private cluster may take: far beyond a first start on two busy cores.
inline constexpr std::chrono::seconds kClusterStepDeadline{120};
// How long a step past its deadline has to end on SIGTERM before it is killed.
inline constexpr std::chrono::seconds kClusterStepKillGrace{5};

// The deadline of each step.
struct ClusterDeadlines {
  std::chrono::seconds create = kClusterStepDeadline;  // the data folder (initdb)
  std::chrono::seconds start = kClusterStepDeadline;   // until the server accepts connections
  std::chrono::seconds setup = kClusterStepDeadline;   // the role and its database
  std::chrono::seconds stop = kClusterStepDeadline;
};

class PrivateCluster {
 public:
  static std::unique_ptr<PrivateCluster> create(const ClusterDeadlines& deadlines = {}) {
    const char* bin = std::getenv("KESTROVE_TEST_PG_BIN");
    if (!bin || !*bin) return nullptr;
    return create_from(bin, deadlines);
  }
  // A cluster of the PostgreSQL programs in `bin`.
  static std::unique_ptr<PrivateCluster> create_from(std::string bin, const ClusterDeadlines& deadlines = {}) {
    return std::unique_ptr<PrivateCluster>(new PrivateCluster(std::move(bin), deadlines));
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;
  ~PrivateCluster() { end(); }

  // The connection string of the kestrove role on its database (password included).
  std::string url() const {
    return "postgres://kestrove:fault-pw@127.0.0.1:" + std::to_string(port_) + "/kestrove_fault";
  }
  void stop() {
    run("stop", "stop " + dir_ + " fast", deadlines_.stop);
    running_ = false;
  }
  void start() {
    // A start that fails may leave a server behind: the end looks for one from here on.
    running_ = true;
    run("start", "start " + dir_ + " " + std::to_string(port_) + " -c fsync=off -c full_page_writes=off",
        deadlines_.start);
  }

 private:
  PrivateCluster(std::string bin, const ClusterDeadlines& deadlines) : bin_(std::move(bin)), deadlines_(deadlines) {
    // The postgres system user (when the tests run as root) must reach the folder.
    ::chmod(tmp_.path().c_str(), 0755);
    dir_ = tmp_.path("pg");
    port_ = free_loopback_port();
    try {
      run("creation", "init " + dir_, deadlines_.create);
      start();
      run("setup", "psql " + dir_ + " " + std::to_string(port_) +
                       " -v ON_ERROR_STOP=1 -c \"CREATE ROLE kestrove LOGIN PASSWORD 'fault-pw'\""
                       " -c 'CREATE DATABASE kestrove_fault OWNER kestrove'",
          deadlines_.setup);
    } catch (...) {
      end();
      throw;
    }
  }

  // Ends the cluster: in order when it answers, at once (every process of it killed) after a
  // step that failed or a stop that does not end in time. Never throws.
  void end() noexcept {
    if (!running_) return;
    running_ = false;
    if (!failed_ && pg_cluster("stop " + dir_ + " immediate", deadlines_.stop) == 0) return;
    (void)pg_cluster("kill " + dir_, deadlines_.stop);
  }

  // Runs one step; throws saying which step failed and how.
  void run(const std::string& step, const std::string& args, std::chrono::seconds deadline) {
    const int status = pg_cluster(args, deadline);
    if (status == 0) return;
    failed_ = true;
    // timeout's statuses: the step was ended at its deadline, or killed after it.
    if (status == 124 || status == 137) {
      throw std::runtime_error("the private cluster's " + step + " did not end within " +
                               std::to_string(deadline.count()) + " s (pg-cluster " + args + ")");
    }
    throw std::runtime_error("the private cluster's " + step + " failed with status " + std::to_string(status) +
                             " (pg-cluster " + args + ")");
  }

  // pg-cluster with ARGS under a deadline; its exit status (-1 when it did not exit).
  int pg_cluster(const std::string& args, std::chrono::seconds deadline) noexcept {
    const std::string cmd = "timeout -k " + std::to_string(kClusterStepKillGrace.count()) + " " +
                            std::to_string(deadline.count()) + " env KESTROVE_PG_BIN='" + bin_ +
                            "' bash scripts/pg-cluster " + args + " >/dev/null";
    const int status = std::system(cmd.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bin_;
  ClusterDeadlines deadlines_;
  TempDir tmp_;
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
  bool failed_ = false;
};

}  // namespace kestrove::test
