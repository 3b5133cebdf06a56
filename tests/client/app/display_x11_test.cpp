// Display modes on a real X server: a window goes borderless over the whole screen and comes
// back to its windowed size and position. The test starts an X server of its own (Xvfb), so no
// other test's windows, screenshots or synthetic clicks share a screen with a fullscreen window;
// it skips when Xvfb is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/app/adapters.hpp"
#include "client/app/display_modes.hpp"
#include "support/private_x_server.hpp"

namespace kestrove::app {
namespace {

using namespace std::chrono_literals;
using settings::DisplayMode;
using settings::DisplaySettings;

// Far beyond what a mode change takes on a loaded machine.
constexpr auto kNoHang = 20s;

TEST(DisplayOnX11, BorderlessTakesTheMonitorAndWindowedComesBackWhereItWas) {
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24");
  if (!x) GTEST_SKIP() << "Xvfb could not be started";
  ::setenv("DISPLAY", x->display().c_str(), 1);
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
