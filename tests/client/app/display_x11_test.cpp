// Display modes on a real X server: a window goes borderless over the whole screen and comes
// back to its windowed size and position. The test starts an X server of its own (Xvfb), so no
// other test's windows, screenshots or synthetic clicks share a screen with a fullscreen window;
// it skips when Xvfb is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/app/adapters.hpp"
#include "client/app/display_modes.hpp"

extern char** environ;

namespace kestrove::app {
namespace {

using namespace std::chrono_literals;
using settings::DisplayMode;
using settings::DisplaySettings;

// Far beyond what a mode change takes on a loaded machine.
constexpr auto kNoHang = 20s;

// An Xvfb of this test's own on a free display; DISPLAY points at it while it lives.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    if (const char* old = ::getenv("DISPLAY")) previous_ = old;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ready_ = true;
  }
  ~PrivateXServer() {
    if (previous_) {
      ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::optional<std::string> previous_;
};

TEST(DisplayOnX11, BorderlessTakesTheMonitorAndWindowedComesBackWhereItWas) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb could not be started";
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  window::WindowOptions options;
  options.title = "Kestrove display test";
  options.width = 640;
  options.height = 360;
  auto opened = window::Window::open(options);
  ASSERT_TRUE(opened) << opened.error().chain();
  window::Window* platform = opened->get();
  std::shared_ptr<WindowPort> port = make_window_port(std::move(*opened));
  auto pump = [&] {
    while (platform->poll_event()) {
    }
  };
  const auto settle = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < settle) {
    pump();
    std::this_thread::sleep_for(10ms);
  }
  platform->set_outer_position({150, 90});
  pump();
  std::this_thread::sleep_for(100ms);
  pump();
  const std::optional<window::Position> start = port->outer_position();
  ASSERT_EQ(port->inner_size(), (window::InnerSize{640, 360}));

  settings::GameSettings game;
  game.display = {DisplayMode::Windowed, 640, 360};
  std::optional<window::Position> windowed_position = start;
  int saves = 0;
  DisplayContext context{*port, nullptr, game, windowed_position, [&] { ++saves; }};
  DisplayModeController display;
  // The loop's part: events, then the check step, until the change is verified.
  auto run_until_verified = [&] {
    const auto end = std::chrono::steady_clock::now() + kNoHang;
    while (display.pending() && !display.pending()->verified && std::chrono::steady_clock::now() < end) {
      pump();
      display.service(context, std::chrono::steady_clock::now());
      std::this_thread::sleep_for(10ms);
    }
    return display.pending() && display.pending()->verified;
  };

  display.select_mode(context, 1, std::chrono::steady_clock::now());
  ASSERT_TRUE(run_until_verified()) << "borderless did not show";
  EXPECT_EQ(port->fullscreen_state().kind, window::FullscreenKind::Borderless);
  EXPECT_EQ(port->inner_size(), (window::InnerSize{1280, 720}));
  display.confirm_change(context);
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::WindowedBorderless, 640, 360}));
  EXPECT_EQ(saves, 1);

  display.select_mode(context, 0, std::chrono::steady_clock::now());
  ASSERT_TRUE(run_until_verified()) << "windowed did not show";
  pump();
  EXPECT_EQ(port->fullscreen_state().kind, window::FullscreenKind::None);
  EXPECT_EQ(port->inner_size(), (window::InnerSize{640, 360}));
  EXPECT_EQ(port->outer_position(), start);
  display.confirm_change(context);
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 640, 360}));
  EXPECT_EQ(saves, 2);
}

}  // namespace
}  // namespace kestrove::app
