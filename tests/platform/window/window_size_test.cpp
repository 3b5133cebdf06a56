// Every pixel the game draws takes a click. The game draws at the size the X server gives the
// window; SDL keeps the pointer inside the size it holds and drops a click beyond it. A window
// manager that refuses a size (i3 keeps its tile, kwin a first window it opened maximised) must
// not leave SDL holding the size asked for, whether the window layer asked for it or SDL took one
// some other way: a click near the right edge of the drawable area arrives there. Real X input (xdotool) on an X server of the test's
// own; the cases skip when Xvfb, the manager or xdotool is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/event_loop.hpp"
#include "platform/window/loop_script.hpp"
#include "platform/window/sdl_window_size.hpp"
#include "support/private_x_server.hpp"
#include "support/x_window.hpp"

namespace kestrove::window {
namespace {

using test::WindowManager;
using testing::LoopScript;
using testing::LoopWindow;
using testing::missing_for_desktop_case;
using testing::xdotool_on_display;

// How far inside the drawable area's right edge the click goes.
constexpr std::int32_t kInsideTheEdge = 3;

struct SizeCase {
  const char* name;
  WindowManager manager;
  // The size is asked for by the window layer, as the display modes do while they follow the
  // frame; else SDL takes it for itself.
  bool asked_by_window_layer;
  InnerSize asked;
  // The size the manager gives the window, which opens as large as the screen, and keeps.
  InnerSize kept;
};

const SizeCase kSizeCases[] = {
    // Its tile: the screen below the status bar.
    {"i3_refuses_a_size_asked_for", WindowManager::i3, true, {900, 600}, {1276, 700}},
    {"i3_and_a_size_sdl_took", WindowManager::i3, false, {900, 600}, {1276, 700}},
    // It opens the window maximised below its title bar and keeps it so, without a word.
    {"kwin_keeps_its_first_window_maximised", WindowManager::kwin, true, {1207, 679}, {1280, 679}},
    {"kwin_and_a_size_sdl_took", WindowManager::kwin, false, {1207, 679}, {1280, 679}},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class WindowSizeRefused : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizeRefused, AClickAtTheRightEdgeOfTheDrawableAreaArrivesThere) {
  const SizeCase& c = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", c.manager);
  if (const std::string missing = missing_for_desktop_case(x, c.manager); !missing.empty()) GTEST_SKIP() << missing;
  const std::string title = "Kestrove size test " + std::to_string(::getpid());
  auto opened = LoopWindow::open(x->display(), {title, 1280, 720, true});
  ASSERT_TRUE(opened) << opened.error().chain();
  EventLoop* loop = opened->loop.get();
  Window& w = *opened->window;

  std::vector<WindowEvent> events;
  LoopScript script;
  script.window = &w;
  script.on_event = [&](WindowId id, const WindowEvent& e) {
    if (id == w.id()) events.push_back(e);
  };
  std::optional<Rect> on_x;
  ASSERT_TRUE(script.run_until(*loop, "the window at the manager's size", [&] {
    on_x = test::x_window_geometry(x->display(), title);
    return on_x && InnerSize{on_x->width, on_x->height} == c.kept && w.inner_size() == c.kept &&
           w.outer_position() == Position{on_x->x, on_x->y};
  }));
  const Rect drawn = *on_x;

  if (c.asked_by_window_layer) {
    w.set_inner_size(c.asked.width, c.asked.height);
  } else {
    ASSERT_TRUE(test::sdl_takes_window_size(w.id(), static_cast<int>(c.asked.width), static_cast<int>(c.asked.height)));
  }
  // The manager keeps its size; the game draws at it.
  EXPECT_TRUE(script.run_until(*loop, "the window still at the manager's size", [&] {
    return w.inner_size() == InnerSize{drawn.width, drawn.height};
  }));

  // The pointer goes near the right edge, and goes on moving there until the window reports it
  // (the X server's size known to SDL may take the window layer a moment).
  const std::int32_t target_x = static_cast<std::int32_t>(drawn.width) - kInsideTheEdge;
  const std::int32_t target_y = static_cast<std::int32_t>(drawn.height / 2);
  auto reported_at_target = [&] {
    for (const WindowEvent& e : events) {
      if (const auto* m = std::get_if<WindowEvent::CursorMoved>(&e); m && m->x == target_x && m->y == target_y) {
        return true;
      }
    }
    return false;
  };
  int nudge = 0;
  events.clear();
  EXPECT_TRUE(script.run_until(*loop, "the pointer reported at the right edge", [&] {
    if (reported_at_target()) return true;
    // Aside and back: a pointer that stays put sends nothing.
    const std::int32_t dx = (nudge++ % 2 == 0) ? 0 : -1;
    (void)xdotool_on_display(x->screen_display(), "mousemove " + std::to_string(drawn.x + target_x + dx) + " " +
                                              std::to_string(drawn.y + target_y));
    return false;
  })) << "the window library holds a size the window does not have";
  (void)xdotool_on_display(x->screen_display(),
                   "mousemove " + std::to_string(drawn.x + target_x) + " " + std::to_string(drawn.y + target_y));
  events.clear();
  ASSERT_TRUE(xdotool_on_display(x->screen_display(), "click 1"));
  bool pressed = false;
  bool released = false;
  EXPECT_TRUE(script.run_until(*loop, "the click at the right edge", [&] {
    for (const WindowEvent& e : events) {
      if (const auto* b = std::get_if<WindowEvent::MouseInput>(&e); b && b->button == MouseButton::Left) {
        (b->state == ElementState::Pressed ? pressed : released) = true;
      }
    }
    return pressed && released;
  })) << "pressed " << pressed << ", released " << released;
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowSizeRefused, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrove::window
