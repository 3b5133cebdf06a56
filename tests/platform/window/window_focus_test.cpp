// Exclusive fullscreen is kept while the desktop moves the keyboard focus about: GNOME, as it
// takes a window fullscreen, gives the focus to the pointer's window (the root's PointerRoot),
// which SDL does not count as the game's. The window stays fullscreen and on the screen, not
// minimised, and the keys still reach the game. A window the player minimised comes back when
// the game applies a display mode again (the undo of a change). Real X input (xdotool) on an X
// server of the test's own; the cases skip when Xvfb, the manager or xdotool is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/event_loop.hpp"
#include "platform/window/loop_script.hpp"
#include "platform/window/x_desktop.hpp"
#include "support/private_x_server.hpp"

namespace kestrove::window {
namespace {

using namespace std::chrono_literals;
using test::WindowManager;
using testing::LoopScript;
using testing::LoopWindow;
using testing::missing_for_desktop_case;
using testing::xdotool_on_display;

// How long the window is watched after the focus moved: SDL acts on a lost focus a fifth of a
// second after it, and the manager carries a minimise out in moments.
constexpr auto kWatchedAfterTheFocusMoved = 1500ms;

struct FocusCase {
  WindowManager manager;
  // The manager minimises a window asked to, as a desktop does (without one nothing does).
  bool minimises;
};

const FocusCase kFocusCases[] = {
    {WindowManager::none, false},
    {WindowManager::openbox, true},
    // It takes the focus away and gives it back through the pointer while the window goes fullscreen.
    {WindowManager::mutter, true},
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << test::window_manager_name(c.manager); }

class WindowFocusMoved : public ::testing::TestWithParam<FocusCase> {};

TEST_P(WindowFocusMoved, ExclusiveFullscreenIsKeptWithTheKeysAndAMinimisedWindowComesBack) {
  const FocusCase& c = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", c.manager);
  if (const std::string missing = missing_for_desktop_case(x, c.manager); !missing.empty()) GTEST_SKIP() << missing;
  std::optional<test::XDesktop> desktop = test::XDesktop::open(x->display());
  ASSERT_TRUE(desktop);
  const std::string title = "Kestrove focus test " + std::to_string(::getpid());
  auto opened = LoopWindow::open(x->display(), {title, 900, 600, true});
  ASSERT_TRUE(opened) << opened.error().chain();
  EventLoop* loop = opened->loop.get();
  Window& w = *opened->window;
  unsigned long xid = 0;
  ASSERT_TRUE(test::wait_until("the window on the X server", [&] { return (xid = desktop->window_named(title)) != 0; }));

  std::vector<WindowEvent> events;
  LoopScript script;
  script.window = &w;
  script.on_event = [&](WindowId id, const WindowEvent& e) {
    if (id == w.id()) events.push_back(e);
  };

  // Exclusive fullscreen, as the game enters it, with the pointer over the window.
  const std::optional<Monitor> monitor = w.current_monitor();
  ASSERT_TRUE(monitor && !monitor->modes.empty());
  w.set_decorations(false);
  ASSERT_TRUE(w.enter_exclusive_fullscreen(monitor->modes.front()));
  auto fullscreen_on_the_screen = [&] {
    return w.fullscreen_state().kind == FullscreenKind::Exclusive && w.inner_size() == InnerSize{1280, 720} &&
           !desktop->iconic(xid);
  };
  ASSERT_TRUE(script.run_until(*loop, "the window in exclusive fullscreen", fullscreen_on_the_screen));
  ASSERT_TRUE(xdotool_on_display(x->screen_display(), "mousemove 640 360"));

  // The desktop gives the focus to the pointer's window.
  desktop->focus_pointer_root();
  const auto watched_until = std::chrono::steady_clock::now() + kWatchedAfterTheFocusMoved;
  bool kept = true;
  EXPECT_TRUE(script.run_until(*loop, "the watch over the fullscreen window", [&] {
    kept = kept && fullscreen_on_the_screen();
    return !kept || std::chrono::steady_clock::now() >= watched_until;
  }));
  EXPECT_TRUE(kept) << "the window left exclusive fullscreen or was minimised";

  // A key the player presses is the game's.
  events.clear();
  ASSERT_TRUE(xdotool_on_display(x->screen_display(), "key j"));
  EXPECT_TRUE(script.run_until(*loop, "the key press in the game's window", [&] {
    return std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) {
      const auto* k = std::get_if<WindowEvent::KeyboardInput>(&e);
      return k != nullptr && k->key == KeyCode::KeyJ && k->state == ElementState::Pressed;
    });
  })) << "the key went to no window of the game's";

  if (!c.minimises) return;
  // Minimised by the player; the game applies a mode again, as it does when a change is undone.
  ASSERT_TRUE(xdotool_on_display(x->display(), "windowminimize " + std::to_string(xid)));
  ASSERT_TRUE(script.run_until(*loop, "the window minimised", [&] {
    return desktop->iconic(xid) && w.inner_size() == InnerSize{};
  }));
  w.unmaximize();
  EXPECT_TRUE(script.run_until(*loop, "the window back on the screen", [&] {
    return !desktop->iconic(xid) && w.inner_size() != InnerSize{};
  }));
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowFocusMoved, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase>& info) {
                           return test::window_manager_name(info.param.manager);
                         });

}  // namespace
}  // namespace kestrove::window
