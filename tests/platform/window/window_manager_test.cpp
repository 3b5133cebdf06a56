// The game window under each window manager a player may have (support/private_x_server.hpp:
// openbox as shipped and without a frame, xfwm4, i3, weston with XWayland, mutter, kwin) and under
// none: the frame is known as soon as the window is open, whether announced, of zero or only
// measured from the window the manager put the game in; the size and place the window reports are
// the ones the X server has (xwininfo), also where the manager keeps a size or a place of its own;
// back from fullscreen the frame is the manager's again. A window that the display never maps ends
// its open with an error instead of a wait without end. Each case starts an X server of its own;
// they skip when Xvfb or the manager is not installed (scripts/install-deps).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/window/window.hpp"
#include "platform/window/x_map_withholder.hpp"
#include "support/command_output.hpp"
#include "support/private_x_server.hpp"
#include "support/wait_until.hpp"
#include "support/x_window.hpp"

namespace kestrove::window {

// Readable failures.
inline void PrintTo(const FrameExtents& f, std::ostream* os) {
  *os << f.left << ", " << f.right << ", " << f.top << ", " << f.bottom
      << (f.source == FrameSource::Announced ? " (announced)" : " (measured)");
}

namespace {

using namespace std::chrono_literals;
using test::WindowManager;

void point_the_window_library_at(const std::string& display) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

void pump(Window& w) {
  while (w.poll_event()) {
  }
}

// What each manager does to a 640x360 window on a 1280x720 screen.
struct Expected {
  WindowManager manager;
  FrameExtents frame;
  // Where a window asked to be 900x600 at 100, 80 ends, as the X server has it; a place of none
  // is the manager's own choice.
  window::InnerSize size;
  std::optional<Position> at;
  // The frame once the window is back from borderless fullscreen and decorated again.
  FrameExtents frame_back;
};

constexpr FrameSource kAnnounced = FrameSource::Announced;
constexpr FrameSource kMeasured = FrameSource::Measured;

const Expected kExpected[] = {
    {WindowManager::none, {0, 0, 0, 0, kAnnounced}, {900, 600}, Position{100, 80}, {0, 0, 0, 0, kAnnounced}},
    {WindowManager::openbox, {1, 1, 22, 5, kAnnounced}, {900, 600}, Position{100, 80}, {1, 1, 22, 5, kAnnounced}},
    {WindowManager::openbox_frameless, {0, 0, 0, 0, kAnnounced}, {900, 600}, Position{100, 80},
     {0, 0, 0, 0, kAnnounced}},
    {WindowManager::xfwm4, {5, 5, 29, 5, kAnnounced}, {900, 600}, Position{100, 80}, {5, 5, 29, 5, kAnnounced}},
    // Tiled: the size and place it chose stay, and so do its title bar and border once the window
    // is back from fullscreen.
    {WindowManager::i3, {2, 2, 18, 2, kMeasured}, {1276, 700}, Position{2, 18}, {2, 2, 18, 2, kMeasured}},
    // Its own place for every window; the frame window holds a shadow round title bar and borders.
    {WindowManager::weston, {38, 38, 59, 38, kMeasured}, {900, 600}, std::nullopt, {38, 38, 59, 38, kMeasured}},
    {WindowManager::mutter, {0, 0, 37, 0, kAnnounced}, {900, 600}, Position{100, 80}, {0, 0, 37, 0, kAnnounced}},
    {WindowManager::kwin, {0, 0, 41, 0, kAnnounced}, {900, 600}, Position{100, 80}, {0, 0, 41, 0, kAnnounced}},
};

void PrintTo(const Expected& e, std::ostream* os) { *os << test::window_manager_name(e.manager); }

class WindowUnderAManager : public ::testing::TestWithParam<Expected> {};

TEST_P(WindowUnderAManager, TheFrameIsKnownAtOnceAndSizeAndPlaceAreTheXServers) {
  const Expected& expected = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", expected.manager);
  if (!x) GTEST_SKIP() << "Xvfb or " << test::window_manager_name(expected.manager) << " could not be started";
  point_the_window_library_at(x->display());
  const std::string title = "Kestrove frame test";
  WindowOptions options;
  options.title = title;
  options.width = 640;
  options.height = 360;
  auto opened = Window::open(options);
  ASSERT_TRUE(opened) << opened.error().chain();
  Window& w = **opened;

  // In the screen's default visual, which every manager's compositor draws (a DirectColor window
  // left mutter's title bar over it black).
  const std::string visual = "Visual: " + test::command_output("xdpyinfo -display " + x->display() +
                                                               " | sed -n 's/^ *default visual id: *//p'");
  EXPECT_NE(test::command_output("xwininfo -display " + x->display() + " -name '" + title + "'").find(visual),
            std::string::npos)
      << "the screen's default is " << visual;

  // Known when the open returns: the wait for it ends on the frame, not on its bound.
  const std::optional<FrameExtents> frame = w.frame_extents();
  ASSERT_TRUE(frame) << "no frame when the window is open";
  EXPECT_EQ(*frame, expected.frame);
  EXPECT_EQ(frame->source, expected.frame.source);

  // The window as the X server has it, whatever the window library last asked for.
  auto agrees_with_x = [&](bool settled) {
    pump(w);
    const std::optional<Rect> on_x = test::x_window_geometry(x->display(), title);
    if (!on_x) return false;
    const bool agrees = w.inner_size() == InnerSize{on_x->width, on_x->height} &&
                        w.outer_position() == Position{on_x->x, on_x->y};
    if (!settled) return agrees;
    return agrees && InnerSize{on_x->width, on_x->height} == expected.size &&
           (!expected.at || Position{on_x->x, on_x->y} == *expected.at);
  };
  ASSERT_TRUE(test::wait_until("the window's size and place as the X server has them", [&] { return agrees_with_x(false); }));
  w.set_outer_position({100, 80});
  w.set_inner_size(900, 600);
  EXPECT_TRUE(test::wait_until("the window at the size and place the manager gives, as the window says",
                               [&] { return agrees_with_x(true); }));

  // Back from borderless fullscreen the frame is the manager's again: none until it has
  // carried the change out, never the zero of fullscreen.
  const std::optional<Monitor> monitor = w.current_monitor();
  ASSERT_TRUE(monitor);
  w.set_decorations(false);
  w.enter_borderless_fullscreen(*monitor);
  EXPECT_TRUE(test::wait_until("the window over the whole screen", [&] {
    pump(w);
    return w.inner_size() == InnerSize{1280, 720};
  }));
  EXPECT_EQ(w.frame_extents(), FrameExtents{});
  // As the game leaves it: out of fullscreen, decorated, its windowed place and size asked for
  // again (weston draws the decoration again only once the window asks to move).
  w.leave_fullscreen(true);
  w.set_outer_position({100, 80});
  w.set_inner_size(900, 600);
  std::optional<FrameExtents> back;
  EXPECT_TRUE(test::wait_until("the manager's frame round the window again", [&] {
    pump(w);
    back = w.frame_extents();
    return back == expected.frame_back && back->source == expected.frame_back.source &&
           w.fullscreen_state().kind == FullscreenKind::None;
  })) << (back ? ::testing::PrintToString(*back) : std::string("none"));
}

INSTANTIATE_TEST_SUITE_P(EveryManager, WindowUnderAManager, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                           return test::window_manager_name(info.param.manager);
                         });

// A display whose window manager never maps the window (or that stops answering): the open ends
// with an error that says so once its bound has passed.
TEST(WindowShow, AWindowThatIsNeverMappedEndsItsOpenWithAnError) {
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("640x480x24");
  if (!x) GTEST_SKIP() << "Xvfb could not be started";
  std::optional<test::MapWithholder> manager = test::MapWithholder::on(x->display());
  ASSERT_TRUE(manager) << "the root's map requests could not be taken";
  point_the_window_library_at(x->display());
  WindowOptions options;
  options.title = "Kestrove unmapped test";
  options.width = 320;
  options.height = 240;
  options.show_bound = 1s;
  auto opened = Window::open(options);
  ASSERT_FALSE(opened) << "opened a window the display never showed";
  const std::string chain = opened.error().chain();
  EXPECT_NE(chain.find("open the game window"), std::string::npos) << chain;
  EXPECT_NE(chain.find("the window was not shown within 1 s: the window manager did not map it"), std::string::npos)
      << chain;
}

}  // namespace
}  // namespace kestrove::window
