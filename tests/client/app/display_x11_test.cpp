// Display modes on a real X server: a window goes borderless over the whole screen and comes
// back to its windowed size and position; a windowed size larger than the screen is fitted onto
// it, and undone the window is back where it was (its place read from the X server with
// xwininfo). Under openbox every mode keeps the whole window, frame included, on the screen; on a
// plain X server the usable area is read without leaving it idle. Each test starts an X server
// of its own (Xvfb), so no other test's windows, screenshots or synthetic clicks share a screen
// with a fullscreen window; they skip when Xvfb is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/app/adapters.hpp"
#include "platform/window/event_loop.hpp"
#include "client/app/display_modes.hpp"
#include "support/private_x_server.hpp"
#include "support/x_window.hpp"

namespace kestrove::app {
namespace {

using namespace std::chrono_literals;
using settings::DisplayMode;
using settings::DisplaySettings;

// Events, for a while, so that the X server and SDL agree on the window.
void settle(window::Window& w, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    while (w.poll_event()) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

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
  ASSERT_TRUE(test::wait_until("the window at the place it was moved to", [&] {
    pump();
    return port->outer_position() == window::Position{150, 90};
  }));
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
    (void)test::wait_until(
        "the change checked",
        [&] {
          if (!display.pending() || display.pending()->verified) return true;
          pump();
          display.service(context, std::chrono::steady_clock::now());
          return false;
        },
        test::kWaitDeadline, 10ms);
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

// A 1920x1080 window asked for on a 1280x720 screen without a window manager: it becomes the
// largest 16:9 window the screen holds, moved onto it; undone, it is back at its size and at the
// place it had before the change (the player had moved it since it opened).
TEST(DisplayOnX11, AResolutionLargerThanTheScreenIsFittedOnItAndARevertPutsTheWindowBack) {
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24");
  if (!x) GTEST_SKIP() << "Xvfb could not be started";
  ::setenv("DISPLAY", x->display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  EXPECT_EQ(window::VideoSession::open()->usable_display_area(0), (window::Rect{0, 0, 1280, 720}));
  const std::string title = "Kestrove fit test";
  window::WindowOptions options;
  options.title = title;
  options.width = 640;
  options.height = 360;
  options.position = window::Position{40, 30};
  auto opened = window::Window::open(options);
  ASSERT_TRUE(opened) << opened.error().chain();
  window::Window* platform = opened->get();
  std::shared_ptr<WindowPort> port = make_window_port(std::move(*opened));
  settle(*platform, 300ms);
  platform->set_outer_position({500, 250});
  settle(*platform, 100ms);
  if (!test::x_window_geometry(x->display(), title)) GTEST_SKIP() << "xwininfo is not installed (scripts/install-deps)";
  const window::Rect before{500, 250, 640, 360};
  ASSERT_EQ(test::x_window_geometry_when(x->display(), title, before), before);

  settings::GameSettings game;
  game.display = {DisplayMode::Windowed, 640, 360};
  std::optional<window::Position> windowed_position = window::Position{40, 30};  // where it opened
  DisplayContext context{*port, nullptr, game, windowed_position, [] {}};
  DisplayModeController display;
  display.select_resolution(context, 1920, 1080, std::chrono::steady_clock::now());
  (void)test::wait_until(
      "the change checked",
      [&] {
        if (!display.pending() || display.pending()->verified) return true;
        settle(*platform, 10ms);
        display.service(context, std::chrono::steady_clock::now());
        return false;
      },
      test::kWaitDeadline, 0ms);
  ASSERT_TRUE(display.pending() && display.pending()->verified) << "the fitted window did not show";
  const window::Rect whole{0, 0, 1280, 720};
  EXPECT_EQ(test::x_window_geometry_when(x->display(), title, whole), whole);
  EXPECT_EQ(port->inner_size(), (window::InnerSize{1280, 720}));
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));

  EXPECT_TRUE(display.revert_change(context));
  EXPECT_EQ(test::x_window_geometry_when(x->display(), title, before), before);
  // The window library hears of the move in its own events.
  EXPECT_TRUE(test::wait_until("the window library's view of the move back", [&] {
    settle(*platform, 10ms);
    return port->outer_position() == window::Position{500, 250};
  }));
  EXPECT_EQ(port->outer_position(), (window::Position{500, 250}));
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 640, 360}));
}

// A plain X server ends (or resets) when its last client leaves. The client reads the usable
// area before its window exists; it must not leave the server without a client meanwhile, or the
// window that follows finds no display ("x11 not available").
TEST(DisplayOnX11, TheUsableAreaIsReadWithoutLeavingThePlainServerIdle) {
  std::optional<test::PrivateXServer> x =
      test::PrivateXServer::start("1280x720x24", test::WindowManager::none, test::WhenIdle::end);
  if (!x) GTEST_SKIP() << "Xvfb could not be started";
  ::setenv("DISPLAY", x->display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto loop = window::EventLoop::create();
  ASSERT_TRUE(loop) << loop.error().chain();
  std::unique_ptr<AppPlatform> platform = make_platform(**loop);
  EXPECT_EQ(platform->usable_display_area(), (window::Rect{0, 0, 1280, 720}));
  // Time for a server left without clients to end.
  std::this_thread::sleep_for(500ms);
  WindowAttributes attributes;
  attributes.title = "Kestrove plain server test";
  attributes.size = {640, 360};
  auto created = platform->create_window(attributes);
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ((*created)->inner_size(), (window::InnerSize{640, 360}));
}

// Under openbox (a title bar of 22 pixels, borders of 1, a bottom edge of 5) on a 1280x720
// screen: a window opened at the screen's size as the client's first start opens it is fitted
// with its frame onto the screen, and windowed, borderless, windowed, exclusive and windowed
// again each show, are kept, and leave the whole window, title bar included, on the screen at
// the place it had, as the X server has it.
TEST(DisplayOnX11, UnderAWindowManagerEveryModeShowsAndTheWholeWindowStaysOnTheScreen) {
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", test::WindowManager::openbox);
  if (!x) GTEST_SKIP() << "Xvfb or openbox could not be started (scripts/install-deps)";
  ::setenv("DISPLAY", x->display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  const std::string title = "Kestrove frame test";
  window::WindowOptions options;
  options.title = title;
  options.width = 1280;
  options.height = 720;
  auto opened = window::Window::open(options);
  ASSERT_TRUE(opened) << opened.error().chain();
  window::Window* platform = opened->get();
  std::shared_ptr<WindowPort> port = make_window_port(std::move(*opened));
  if (!test::x_window_geometry_when(x->display(), title, std::nullopt)) {
    GTEST_SKIP() << "xwininfo is not installed (scripts/install-deps)";
  }

  settings::GameSettings game;
  game.display = {DisplayMode::Windowed, 1280, 720};
  std::optional<window::Position> windowed_position = port->outer_position();
  int saves = 0;
  DisplayContext context{*port, nullptr, game, windowed_position, [&] { ++saves; }};
  DisplayModeController display;
  // The loop's part: events, then the check step, until nothing waits but the player.
  auto run_until = [&](auto done) {
    (void)test::wait_until(
        "the display's step",
        [&] {
          if (done()) return true;
          settle(*platform, 10ms);
          display.service(context, std::chrono::steady_clock::now());
          return false;
        },
        test::kWaitDeadline, 0ms);
    return done();
  };
  auto verified = [&] { return display.pending() && display.pending()->verified; };
  // The whole window as the X server has it: the client's place and size with the frame round it.
  auto whole_on_x = [&] {
    const std::optional<window::Rect> client = test::x_window_geometry(x->display(), title);
    const std::optional<window::FrameExtents> frame = test::x_frame_extents(x->display(), title);
    EXPECT_TRUE(client && frame);
    if (!client || !frame) return window::Rect{};
    return whole_window({client->x, client->y}, {client->width, client->height}, *frame);
  };

  // The first start's step: the saved 1280x720 applied to the new window and stored, as the
  // application does; the window opened framed, so the place is asked for at once.
  store_applied(game.display, display.apply_to_window(*port, game.display, windowed_position));
  EXPECT_FALSE(display.placement());
  ASSERT_TRUE(run_until([&] { return !display.placement(); }));
  const window::Rect first{0, 0, 1234, 720};
  const window::Rect client{1, 22, 1232, 693};
  EXPECT_EQ(test::x_window_geometry_when(x->display(), title, client), client);
  EXPECT_EQ(whole_on_x(), first);
  EXPECT_EQ(port->frame_extents(), (window::FrameExtents{1, 1, 22, 5}));
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 1232, 693}));

  struct Step {
    std::uint8_t mode;
    window::FullscreenKind kind;
    DisplaySettings kept;
  };
  const Step steps[] = {
      {1, window::FullscreenKind::Borderless, {DisplayMode::WindowedBorderless, 1232, 693}},
      {0, window::FullscreenKind::None, {DisplayMode::Windowed, 1232, 693}},
      {2, window::FullscreenKind::Exclusive, {DisplayMode::Fullscreen, 1280, 720}},
      {0, window::FullscreenKind::None, {DisplayMode::Windowed, 1232, 693}},
  };
  int kept = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "to mode " << int(step.mode));
    display.select_mode(context, step.mode, std::chrono::steady_clock::now());
    ASSERT_TRUE(display.pending());
    ASSERT_TRUE(run_until(verified)) << "the change did not show";
    EXPECT_EQ(port->fullscreen_state().kind, step.kind);
    display.confirm_change(context);
    EXPECT_EQ(saves, ++kept);
    if (step.kind == window::FullscreenKind::None) {
      EXPECT_EQ(test::x_window_geometry_when(x->display(), title, client), client);
      EXPECT_EQ(whole_on_x(), first) << "back where it was, its title bar on the screen";
    } else {
      EXPECT_EQ(port->inner_size(), (window::InnerSize{1280, 720}));
    }
    EXPECT_EQ(game.display, step.kept);
  }
}

}  // namespace
}  // namespace kestrove::app
