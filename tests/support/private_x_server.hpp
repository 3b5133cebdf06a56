#pragma once
// An X server (Xvfb) of a test's own, for tests whose windows must not share the screen with
// the windows of tests running beside them: without a window manager every window opens at the
// top-left corner, so real input and window dumps would reach whichever window lies on top.
// Started on a free display number, stopped by its PID when the object goes. On request it runs
// a real window manager (openbox) too, for what a desktop does to a window: a frame round it,
// its own placement, minimising and the state changes of fullscreen.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "support/command_output.hpp"

extern char** environ;

namespace kestrove::test {

enum class WindowManager { none, openbox };

// What the server does when its last client leaves: nothing (-noreset, the tests' default), reset
// as a plain Xvfb or a kiosk session does, or end (-terminate): the reset made plain to see.
enum class WhenIdle { stay, reset, end };

// How long a window manager may take to take over the screen on a busy machine.
inline constexpr std::chrono::seconds kWindowManagerStartBound{30};

// Whether the window manager on `display` has announced itself and is past its start-up: the work
// area is set once it has taken the screen over. A window mapped while it still starts up may be
// left unmapped by it.
inline bool window_manager_ready(const std::string& display) {
  const std::string command =
      "DISPLAY=" + display + " xprop -root -notype _NET_SUPPORTING_WM_CHECK _NET_WORKAREA 2>/dev/null";
  const std::string out = command_output(command);
  return out.find("window id") != std::string::npos && out.find("_NET_WORKAREA =") != std::string::npos;
}

// Changes a property of the root window, which the window manager watches: its next event. On a
// busy machine openbox can leave the map request of a window opened just after its start
// unanswered until some other event reaches it, and SDL waits for that map without a bound.
inline void nudge_window_manager(const std::string& display) {
  (void)std::system(("DISPLAY=" + display + " xprop -root -f _KESTROVE_NUDGE 32c -set _KESTROVE_NUDGE 1 >/dev/null 2>&1").c_str());
}

class PrivateXServer {
 public:
  // None when Xvfb (or the window manager asked for) cannot be started.
  static std::optional<PrivateXServer> start(const std::string& screen = "800x600x24",
                                             WindowManager manager = WindowManager::none,
                                             WhenIdle idle = WhenIdle::stay) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The display number comes back on descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of the test's: a server holding the write end of a pipe the test's parent
    // reads (a death test's status pipe) would keep that parent waiting after the test ended.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // A test that ran an event loop watching termination signals may still have them blocked:
    // Xvfb starts with none blocked, so SIGTERM always stops it.
    const process::DefaultSignalsSpawn signals;
    // No reset when the last client leaves: a server resetting refuses or drops the connections
    // that arrive meanwhile, and SDL's probe of X closes a connection just before the window's
    // own opens ("x11 not available" on a busy machine).
    const char* idle_flag = idle == WhenIdle::stay ? "-noreset" : idle == WhenIdle::end ? "-terminate" : nullptr;
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", idle_flag, nullptr};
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
    if (manager == WindowManager::openbox && !server.start_openbox()) return std::nullopt;
    return server;
  }

  PrivateXServer(PrivateXServer&& o) noexcept
      : pid_(o.pid_), manager_pid_(o.manager_pid_), display_(std::move(o.display_)) {
    o.pid_ = -1;
    o.manager_pid_ = -1;
  }
  PrivateXServer& operator=(PrivateXServer&&) = delete;
  ~PrivateXServer() {
    for (const pid_t pid : {manager_pid_, pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  void nudge_window_manager() const { test::nudge_window_manager(display_); }

 private:
  PrivateXServer() = default;

  // Openbox with its stock configuration (not the user's), frames of its default theme: a title
  // bar of 22 pixels above a window and a border of one pixel. Ready once it has announced itself
  // on the root window (_NET_SUPPORTING_WM_CHECK): a window mapped before that is not framed.
  bool start_openbox() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const process::DefaultSignalsSpawn signals;
    const std::string display_arg = "DISPLAY=" + display_;
    // Openbox reads the display from the environment; the rest of the environment stays the test's.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("DISPLAY=", 0) != 0) env_strings.push_back(entry);
    }
    env_strings.push_back(display_arg);
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml", nullptr};
    const int rc = ::posix_spawnp(&manager_pid_, "openbox", &actions, signals.get(),
                                  const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      manager_pid_ = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWindowManagerStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(manager_pid_, nullptr, WNOHANG) == manager_pid_) {
        manager_pid_ = -1;
        return false;
      }
      if (window_manager_ready(display_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  pid_t manager_pid_ = -1;
  std::string display_;
};

}  // namespace kestrove::test
