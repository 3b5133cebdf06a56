// The window knows its size, place and frame from the events the X server sends anyway, and asks
// the server only when an event said something changed: a steady frame and a pointer motion cost
// no round trip (counted with xtrace on the window library's own connection), under no window
// manager, a reparenting one, a tiling one and a compositing one. What a desktop does to the window from outside (a
// resize, a move, a frame taken away, a reparent, fullscreen) still reaches what the window
// reports, as the X server has it (xwininfo, xprop). Each case starts an X server of its own; they
// skip when Xvfb, the manager, xtrace or xdotool is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/event_loop.hpp"
#include "platform/window/loop_script.hpp"
#include "platform/window/x_desktop.hpp"
#include "platform/window/x_trace.hpp"
#include "support/command_output.hpp"
#include "support/private_x_server.hpp"
#include "support/x_window.hpp"

namespace kestrove::window {
namespace {

using test::WindowManager;
using testing::LoopScript;
using testing::LoopWindow;
using testing::missing_for_desktop_case;
using testing::xdotool_on_display;

// Frames and pointer motions counted: enough that one round trip each stands out from a few the
// window library may make now and then.
constexpr int kCountedFrames = 30;
constexpr int kCountedMotions = 30;
// Spans counted at most before a test gives up on one without a focus change in it.
constexpr int kSpanAttempts = 4;
// Longer than SDL waits before it carries out a focus change the X server told of (200 ms).
constexpr std::chrono::milliseconds kFocusSettle{400};

struct EventsCase {
  WindowManager manager;
  // It frames the window and announces the frame: one taken away from outside shows.
  bool announces_frame;
  // It carries out a resize the desktop asks for (a tiling manager keeps its tile).
  bool takes_sizes;
};

const EventsCase kEventsCases[] = {
    {WindowManager::none, false, true},
    {WindowManager::openbox, true, true},
    {WindowManager::i3, false, false},
    // A compositing desktop manager, which changes the window's properties as it focuses it.
    {WindowManager::kwin, true, true},
    {WindowManager::xfwm4, true, true},
    {WindowManager::mutter, true, true},
    // Not weston: its x11 backend passes the test's pointer moves on as relative motion, and on
    // a busy machine the counted motions then miss the window now and then.
};

void PrintTo(const EventsCase& c, std::ostream* os) { *os << test::window_manager_name(c.manager); }

class WindowFromXEvents : public ::testing::TestWithParam<EventsCase> {};

TEST_P(WindowFromXEvents, SteadyFramesAndMotionsAskNothingAndChangesFromOutsideStillShow) {
  const EventsCase& c = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", c.manager);
  if (const std::string missing = missing_for_desktop_case(x, c.manager); !missing.empty()) GTEST_SKIP() << missing;
  if (!test::XTrace::installed()) GTEST_SKIP() << "xtrace is not installed (scripts/install-deps)";
  std::optional<test::XTrace> trace = test::XTrace::start(x->display());
  ASSERT_TRUE(trace) << "xtrace did not start on any free display number";
  std::optional<test::XDesktop> desktop = test::XDesktop::open(x->display());
  ASSERT_TRUE(desktop);
  const std::string title = "Kestrove events test " + std::to_string(::getpid());
  auto opened = LoopWindow::open(trace->display(), {title, 800, 500, true});
  ASSERT_TRUE(opened) << opened.error().chain();
  EventLoop* loop = opened->loop.get();
  Window& w = *opened->window;
  // The window library talks to the X server through the proxy, which passes its requests on in
  // its own time: the window is looked for on the X server until it is there.
  unsigned long xid = 0;
  ASSERT_TRUE(test::wait_until("the window on the X server", [&] { return (xid = desktop->window_named(title)) != 0; }));

  // What a frame of the game reads of its window: the renderer's size, and what the display-mode
  // logic reads while it follows the frame. A pointer motion reads the size for the hover.
  int frames = 0;
  int motions = 0;
  bool focused = false;
  int focus_changes = 0;
  std::vector<std::string> spans;
  LoopScript script;
  script.window = &w;
  script.on_event = [&](WindowId id, const WindowEvent& e) {
    if (id != w.id()) return;
    if (std::holds_alternative<WindowEvent::RedrawRequested>(e)) {
      ++frames;
      (void)w.inner_size();
      (void)w.outer_position();
      (void)w.frame_extents();
      (void)w.fullscreen_state();
    }
    if (const auto* f = std::get_if<WindowEvent::Focused>(&e)) {
      focused = f->focused;
      ++focus_changes;
    }
    if (std::holds_alternative<WindowEvent::CursorMoved>(e)) {
      ++motions;
      (void)w.inner_size();
    }
  };
  // The window as the X server has it, also its frame where the manager announces one (a
  // fullscreen state the game did not ask for has no frame of the game's).
  std::optional<Rect> on_x;
  bool framed = c.announces_frame;
  auto agrees = [&] {
    on_x = test::x_window_geometry(x->display(), title);
    if (!on_x || w.inner_size() != InnerSize{on_x->width, on_x->height} ||
        w.outer_position() != Position{on_x->x, on_x->y}) {
      return false;
    }
    return !framed || w.frame_extents() == test::x_frame_extents(x->display(), title);
  };
  auto seen = [&] {
    const std::optional<Position> at = w.outer_position();
    return ::testing::PrintToString(on_x) + " on X, the window says " + std::to_string(w.inner_size().width) + "x" +
           std::to_string(w.inner_size().height) + " at " + (at ? std::to_string(at->x) + "," + std::to_string(at->y) : "none");
  };
  ASSERT_TRUE(script.run_until(*loop, "the window as the X server has it", agrees)) << seen();

  // The pointer in the window and the keyboard the window's, as a player starts playing: the focus
  // arriving costs SDL a few round trips once.
  ASSERT_TRUE(xdotool_on_display(x->screen_display(), "mousemove " + std::to_string(on_x->x + 20) + " " +
                                                          std::to_string(on_x->y + 20)));
  ASSERT_TRUE(script.run_until(*loop, "the keyboard focus in the window", [&] { return focused && agrees(); }));

  // One span of steady frames or pointer motions between two marks, and the round trips in it. A
  // focus change the manager makes meanwhile (kwin moves the focus again a while after it gave it,
  // on a busy machine within the counted span) costs SDL its few round trips once, whatever the
  // frames and motions do: a span it fell into is counted again.
  int next_mark = 1;
  auto count_span = [&](const char* what, const std::function<bool()>& run) -> std::optional<int> {
    for (int attempt = 0; attempt < kSpanAttempts; ++attempt) {
      const int from = next_mark++;
      const int to = next_mark++;
      const int focus_before = focus_changes;
      if (!test::XTrace::mark(w.id(), from)) return std::nullopt;
      if (!run()) return std::nullopt;
      if (!test::XTrace::mark(w.id(), to)) return std::nullopt;
      // SDL carries a focus change out a while after the X server told of it (it waits whether
      // the focus comes straight back), and the events it then queues may still wait here.
      const auto settled = std::chrono::steady_clock::now() + kFocusSettle;
      (void)script.run_until(*loop, "the focus settled", [&] { return std::chrono::steady_clock::now() >= settled; });
      if (focus_changes != focus_before) continue;
      const std::optional<int> replies = trace->replies_between(from, to);
      if (replies) {
        spans.push_back(std::string(what) + ": " + trace->requests_between(from, to));
      }
      return replies;
    }
    ADD_FAILURE() << "the focus moved in each of " << kSpanAttempts << " spans of " << what;
    return std::nullopt;
  };

  // Steady frames.
  const std::optional<int> per_frames = count_span("steady frames", [&] {
    script.wants_frame = [&] { return frames < kCountedFrames; };
    frames = 0;
    const bool all = static_cast<bool>(script.run_until(*loop, "the counted frames", [&] { return frames >= kCountedFrames; }));
    script.wants_frame = [] { return false; };
    EXPECT_TRUE(all) << frames << " frames";
    return all;
  });

  // Pointer motions over the window, as a player moves the mouse.
  const Position at = w.outer_position().value_or(Position{});
  const std::optional<int> per_motions = count_span("pointer motions", [&] {
    std::atomic<bool> moved{false};
    std::thread mover([&] {
      for (int i = 0; i < kCountedMotions; ++i) {
        (void)xdotool_on_display(x->screen_display(), "mousemove " + std::to_string(at.x + 100 + 5 * i) + " " +
                                                          std::to_string(at.y + 80 + 3 * i));
      }
      moved = true;
    });
    motions = 0;
    const bool all = static_cast<bool>(
        script.run_until(*loop, "the counted motions", [&] { return moved && motions >= kCountedMotions; }));
    mover.join();
    EXPECT_TRUE(all) << motions << " motions";
    return all;
  });

  ASSERT_TRUE(per_frames && per_motions) << "the trace lacks the marks";
  ::testing::Test::RecordProperty("round_trips_in_steady_frames", *per_frames);
  ::testing::Test::RecordProperty("round_trips_in_pointer_motions", *per_motions);
  // At most one round trip a steady frame, none a pointer motion.
  EXPECT_LE(*per_frames, kCountedFrames) << ::testing::PrintToString(spans);
  EXPECT_EQ(*per_motions, 0) << ::testing::PrintToString(spans);

  // What the desktop does from outside shows in what the window reports, once the manager has
  // carried it out: until then the window agrees with the X server as it was.
  auto step = [&](const char* what, bool acted, const std::function<bool()>& done = [] { return true; }) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(acted) << "could not " << what;
    EXPECT_TRUE(script.run_until(*loop, what, [&] { return agrees() && done(); })) << seen();
  };
  const std::string id = std::to_string(xid);
  const auto sized = [&](InnerSize size) { return [&w, size] { return w.inner_size() == size; }; };
  if (c.takes_sizes) {
    step("resize the window", xdotool_on_display(x->display(), "windowsize " + id + " 700 450"), sized({700, 450}));
  } else {
    step("resize the window", xdotool_on_display(x->display(), "windowsize " + id + " 700 450"));
  }
  step("move the window", xdotool_on_display(x->display(), "windowmove " + id + " 150 120"));
  if (c.announces_frame) {
    // The decoration taken away, as a desktop's setting does: the manager frames it anew.
    step("take the frame away",
         std::system(("DISPLAY=" + x->display() + " xprop -id " + id +
                      " -f _MOTIF_WM_HINTS 32c -set _MOTIF_WM_HINTS '2, 0, 0, 0, 0' >/dev/null 2>&1")
                         .c_str()) == 0);
  }
  if (c.manager == WindowManager::none) {
    const unsigned long parent = desktop->make_window({200, 150, 900, 600});
    desktop->reparent(xid, parent, 30, 40);
    step("put the window into another one", true, [&] { return w.outer_position() == Position{230, 190}; });
  } else {
    framed = false;
    desktop->ask_fullscreen(xid, true);
    step("take the window fullscreen", true, sized({1280, 720}));
    desktop->ask_fullscreen(xid, false);
    step("take it out of fullscreen", true, [&] { return w.inner_size() != InnerSize{1280, 720}; });
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowFromXEvents, ::testing::ValuesIn(kEventsCases),
                         [](const ::testing::TestParamInfo<EventsCase>& info) {
                           return test::window_manager_name(info.param.manager);
                         });

}  // namespace
}  // namespace kestrove::window
