#pragma once
// An X server (Xvfb) of a test's own, for tests whose windows must not share the screen with
// the windows of tests running beside them: without a window manager every window opens at the
// top-left corner, so real input and window dumps would reach whichever window lies on top.
// Started on a free display number, stopped by its PID when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/process.hpp"

extern char** environ;

namespace kestrove::test {

class PrivateXServer {
 public:
  // None when Xvfb cannot be started.
  static std::optional<PrivateXServer> start(const std::string& screen = "800x600x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The display number comes back on descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A test that ran an event loop watching termination signals may still have them blocked:
    // Xvfb starts with none blocked, so SIGTERM always stops it.
    const process::DefaultSignalsSpawn signals;
    // No reset when the last client leaves: a server resetting refuses or drops the connections
    // that arrive meanwhile, and SDL's probe of X closes a connection just before the window's
    // own opens ("x11 not available" on a busy machine).
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, signals.get(), const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return std::nullopt;
    }
    PrivateXServer server;
    server.pid_ = pid;
    std::string number;
    char c = 0;
    // Bounded by Xvfb itself: it writes the number once it listens, or exits and closes the pipe.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return std::nullopt;  // the destructor stops it
    server.display_ = ":" + number;
    return server;
  }

  PrivateXServer(PrivateXServer&& o) noexcept : pid_(o.pid_), display_(std::move(o.display_)) { o.pid_ = -1; }
  PrivateXServer& operator=(PrivateXServer&&) = delete;
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  PrivateXServer() = default;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kestrove::test
