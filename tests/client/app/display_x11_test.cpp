// Display modes on a real X server: a window goes borderless over the whole screen and comes
// back to its windowed size and position; a windowed size larger than the screen is fitted onto
// it, and undone the window is back where it was (its place read from the X server with
// xwininfo). Under each window manager a player may have (openbox as shipped and without a frame,
// xfwm4, i3, weston with XWayland, mutter, kwin) every mode shows, is kept or undone, and keeps the
// window on the screen, frame included where the manager announces it; on a plain X server the usable area is
// read without leaving it idle. Each test starts an X server
// of its own (Xvfb), so no other test's windows, screenshots or synthetic clicks share a screen
// with a fullscreen window; they skip when Xvfb is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "client/app/adapters.hpp"
#include "platform/window/event_loop.hpp"
#include "client/app/display_modes.hpp"
#include "support/private_x_server.hpp"
#include "support/wait_until.hpp"
#include "support/x_window.hpp"

namespace kestrove::app {
namespace {

using namespace std::chrono_literals;
using settings::DisplayMode;
using settings::DisplaySettings;

// Far beyond what a mode change takes on a loaded machine.
constexpr auto kNoHang = 20s;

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
  ASSERT_EQ(test::x_window_geometry_when(x->display(), title, before, kNoHang), before);

  settings::GameSettings game;
  game.display = {DisplayMode::Windowed, 640, 360};
  std::optional<window::Position> windowed_position = window::Position{40, 30};  // where it opened
  DisplayContext context{*port, nullptr, game, windowed_position, [] {}};
  DisplayModeController display;
  display.select_resolution(context, 1920, 1080, std::chrono::steady_clock::now());
  const auto end = std::chrono::steady_clock::now() + kNoHang;
  while (display.pending() && !display.pending()->verified && std::chrono::steady_clock::now() < end) {
    settle(*platform, 10ms);
    display.service(context, std::chrono::steady_clock::now());
  }
  ASSERT_TRUE(display.pending() && display.pending()->verified) << "the fitted window did not show";
  const window::Rect whole{0, 0, 1280, 720};
  EXPECT_EQ(test::x_window_geometry_when(x->display(), title, whole, kNoHang), whole);
  EXPECT_EQ(port->inner_size(), (window::InnerSize{1280, 720}));
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 1280, 720}));

  EXPECT_TRUE(display.revert_change(context));
  settle(*platform, 100ms);
  EXPECT_EQ(test::x_window_geometry_when(x->display(), title, before, kNoHang), before);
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

// What a window manager does that the display test relies on.
struct ManagerCase {
  test::WindowManager manager;
  // It announces its frame: the whole window, frame included, stays on the screen. Where the frame
  // is only measured (a shadow may be part of it) and the manager places windows itself, the
  // middle of the drawable area does, and the frame fits on the screen.
  bool announces_frame;
  // Back from fullscreen the window is where it was: the manager puts it where it is asked to, or
  // (tiling) in the tile it had, title bar and border and all.
  bool takes_places;
  // It gives the window the size it asks for.
  bool takes_sizes;
  // A window as large as the screen opens maximised, and stays so (kwin).
  bool opens_maximised = false;
};

const ManagerCase kManagers[] = {
    {test::WindowManager::openbox, true, true, true},
    {test::WindowManager::openbox_frameless, true, true, true},
    {test::WindowManager::xfwm4, true, true, true},
    // Tiled: its one tile, whatever is asked.
    {test::WindowManager::i3, false, true, false},
    {test::WindowManager::weston, false, false, true},
    {test::WindowManager::mutter, true, true, true},
    {test::WindowManager::kwin, true, true, true, true},
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << test::window_manager_name(c.manager); }

class DisplayUnderAManager : public ::testing::TestWithParam<ManagerCase> {};

// On a 1280x720 screen under each manager: a window opened at the screen's size, as the client's
// first start opens it, is fitted with its frame onto the screen; choosing 1280 x 720 then changes
// nothing; windowed, borderless and exclusive each show and are kept or undone, and back in a
// window it is on the screen where it was (as the X server has it); a windowed 900x600 comes
// back from a kept exclusive mode at 900x600.
TEST_P(DisplayUnderAManager, EveryModeShowsIsKeptOrUndoneAndTheWindowStaysOnTheScreen) {
  const ManagerCase& manager = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", manager.manager);
  if (!x) GTEST_SKIP() << "Xvfb or " << test::window_manager_name(manager.manager) << " could not be started";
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
  ASSERT_TRUE(test::wait_until("the window on the X server",
                               [&] { return test::x_window_geometry(x->display(), title).has_value(); }));

  settings::GameSettings game;
  game.display = {DisplayMode::Windowed, 1280, 720};
  std::optional<window::Position> windowed_position = port->outer_position();
  int saves = 0;
  DisplayContext context{*port, nullptr, game, windowed_position, [&] { ++saves; }};
  DisplayModeController display;
  // The loop's part, a turn: events, then the check step.
  auto turn = [&] {
    settle(*platform, 10ms);
    display.service(context, std::chrono::steady_clock::now());
  };
  auto run_until = [&](const char* what, auto done) {
    return test::wait_until(what, [&] {
      turn();
      return done();
    });
  };
  auto verified = [&] { return display.pending() && display.pending()->verified; };
  // What the window is, for a failure.
  auto seen = [&] {
    std::ostringstream out;
    const auto on_x = test::x_window_geometry(x->display(), title);
    const auto frame = port->frame_extents();
    const auto at = port->outer_position();
    out << "on X " << (on_x ? ::testing::PrintToString(*on_x) : "none") << ", frame "
        << (frame ? std::to_string(frame->left) + "," + std::to_string(frame->right) + "," + std::to_string(frame->top) +
                        "," + std::to_string(frame->bottom)
                  : "none")
        << ", at " << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : "none");
    return out.str();
  };
  const window::Rect screen{0, 0, 1280, 720};
  // The window on the screen as the X server has it: the drawable area with the frame the
  // manager announced (none where it announces none) round it. The frame is the window's own
  // reading, as it places the window by it.
  std::optional<window::Rect> client;
  auto on_screen = [&] {
    client = test::x_window_geometry(x->display(), title);
    const std::optional<window::FrameExtents> frame = port->frame_extents();
    if (!client || !frame) return false;
    const window::InnerSize size{client->width, client->height};
    const window::Rect judged =
        manager.announces_frame ? whole_window({client->x, client->y}, size, *frame)
        : manager.takes_places  ? *client
                                : window::Rect{static_cast<std::int32_t>(client->x + size.width / 2),
                                               static_cast<std::int32_t>(client->y + size.height / 2), 0, 0};
    return port->fullscreen_state().kind == window::FullscreenKind::None && port->inner_size() == size &&
           lies_inside(judged, screen) && fits_within(size, screen, *frame);
  };

  // The first start's step: the saved 1280x720 applied to the new window and stored, as the
  // application does.
  store_applied(game.display, display.apply_to_window(*port, game.display, windowed_position));
  ASSERT_TRUE(run_until("the first start's window whole on the screen", on_screen));
  // The settings follow the size the window shows: the one asked for, or the one a manager that
  // keeps the window maximised gives it (kwin).
  ASSERT_TRUE(run_until("the first start's place carried out", [&] {
    return !display.placement() && on_screen() &&
           (!manager.takes_sizes ||
            window::InnerSize{game.display.window_width, game.display.window_height} ==
                window::InnerSize{client->width, client->height});
  })) << seen() << "; settings " << ::testing::PrintToString(game.display);
  const window::Rect first = *client;
  if (manager.takes_sizes) {
    EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, first.width, first.height}))
        << "the settings hold the window's size";
  }
  if (manager.announces_frame) {
    EXPECT_EQ(test::x_frame_extents(x->display(), title), port->frame_extents()) << "the frame the manager announced";
  }

  // The screen's own size, fitted with the frame, is the window's (a maximised one's is its own):
  // nothing to ask.
  const window::InnerSize chosen = manager.opens_maximised ? window::InnerSize{first.width, first.height}
                                                           : window::InnerSize{1280, 720};
  display.select_resolution(context, chosen.width, chosen.height, std::chrono::steady_clock::now());
  EXPECT_FALSE(display.pending()) << "a resolution that changes nothing asked";

  struct Step {
    std::uint8_t mode;
    bool keep;
    window::FullscreenKind shows;  // once kept, or once undone
  };
  using Kind = window::FullscreenKind;
  const Step steps[] = {
      {1, true, Kind::Borderless}, {0, false, Kind::Borderless}, {0, true, Kind::None},
      {2, true, Kind::Exclusive},  {0, false, Kind::Exclusive},  {0, true, Kind::None},
      {1, false, Kind::None},      {2, false, Kind::None},
  };
  int kept = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "to mode " << int(step.mode) << (step.keep ? ", kept" : ", undone"));
    display.select_mode(context, step.mode, std::chrono::steady_clock::now());
    ASSERT_TRUE(display.pending());
    ASSERT_TRUE(run_until("the change shown and asked about", verified)) << "the change did not show: " << seen();
    if (step.keep) {
      display.confirm_change(context);
      EXPECT_EQ(saves, ++kept);
    } else {
      EXPECT_TRUE(display.revert_change(context));
      EXPECT_EQ(saves, kept) << "nothing saved on Revert";
    }
    if (step.shows == Kind::None) {
      ASSERT_TRUE(run_until("the window back on the screen", [&] { return !display.placement() && on_screen(); }));
      if (manager.takes_places) {
        EXPECT_TRUE(run_until("the window back where it was", [&] { return on_screen() && *client == first; }))
            << ::testing::PrintToString(*client);
      }
      EXPECT_EQ(game.display.mode, DisplayMode::Windowed);
    } else {
      EXPECT_TRUE(run_until("the window over the whole screen", [&] {
        return port->fullscreen_state().kind == step.shows && port->inner_size() == window::InnerSize{1280, 720};
      }));
    }
  }
  EXPECT_FALSE(display.pending());

  // A window of its own size, kept, then an exclusive mode (the screen lists none of 900x600)
  // kept, then a window again: 900x600.
  if (!manager.takes_sizes) return;
  display.select_resolution(context, 900, 600, std::chrono::steady_clock::now());
  ASSERT_TRUE(run_until("900x600 shown and asked about", verified));
  display.confirm_change(context);
  for (const std::uint8_t mode : {std::uint8_t{2}, std::uint8_t{0}}) {
    SCOPED_TRACE(::testing::Message() << "900x600 to mode " << int(mode));
    display.select_mode(context, mode, std::chrono::steady_clock::now());
    ASSERT_TRUE(run_until("the change shown and asked about", verified));
    display.confirm_change(context);
  }
  EXPECT_EQ(game.display, (DisplaySettings{DisplayMode::Windowed, 900, 600}));
  EXPECT_TRUE(run_until("the window at 900x600 on the screen", [&] {
    return on_screen() && window::InnerSize{client->width, client->height} == window::InnerSize{900, 600};
  }));
}

INSTANTIATE_TEST_SUITE_P(EveryManager, DisplayUnderAManager, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<ManagerCase>& info) {
                           return test::window_manager_name(info.param.manager);
                         });

}  // namespace
}  // namespace kestrove::app
