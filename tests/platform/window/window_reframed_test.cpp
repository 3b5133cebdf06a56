// The game lives through what a desktop does to the windows round its own: the window manager
// killed and started again (a crash, an update), mutter rebuilding its frame while the game leaves
// fullscreen and enters it again at once, a frame destroyed between two requests of the game's.
// All the while the game asks for its frame, place and size, as it does while it follows a frame:
// an error about a window that is not the game's own means "not known now", never the end of the
// process. Afterwards the frame is the manager's again and size and place are the X server's.
// Each case starts an X server of its own; they skip when Xvfb or the manager is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/window/event_loop.hpp"
#include "platform/window/loop_script.hpp"
#include "platform/window/x_desktop.hpp"
#include "support/private_x_server.hpp"
#include "support/x_window.hpp"

namespace kestrove::window {
namespace {

using namespace std::chrono_literals;
using test::WindowManager;
using testing::LoopScript;
using testing::LoopWindow;

enum class Change {
  // The manager killed as a crash would, and started again.
  restarted,
  // Windowed and borderless fullscreen in turn, each applied at once, as a change and its undo are.
  display_modes,
  // Frames built and destroyed round the window as fast as the server goes, by the test's desktop.
  frames_rebuilt,
};

struct ReframeCase {
  const char* name;
  WindowManager manager;
  Change change;
};

const ReframeCase kReframeCases[] = {
    // It announces no frame: the game measures i3's container windows.
    {"i3_restarted", WindowManager::i3, Change::restarted},
    {"openbox_restarted", WindowManager::openbox, Change::restarted},
    {"mutter_restarted", WindowManager::mutter, Change::restarted},
    {"kwin_restarted", WindowManager::kwin, Change::restarted},
    {"mutter_through_display_modes", WindowManager::mutter, Change::display_modes},
    {"frames_rebuilt_between_two_requests", WindowManager::none, Change::frames_rebuilt},
};

void PrintTo(const ReframeCase& c, std::ostream* os) { *os << c.name; }

// How often the manager is restarted under the window.
constexpr int kRestarts = 2;
// Display mode changes, and how long the game runs after each before the next: a few of its
// iterations, far less than a manager needs to carry a change out.
constexpr int kModeChanges = 24;
constexpr auto kBetweenModeChanges = 40ms;
// How long the test's desktop rebuilds frames round the window.
constexpr auto kRebuilding = 1500ms;
// Where the game keeps its window while frames are rebuilt round it.
constexpr Position kKeptAt{200, 150};

class WindowReframed : public ::testing::TestWithParam<ReframeCase> {};

TEST_P(WindowReframed, TheGameLivesOnAndFollowsTheNewFrame) {
  const ReframeCase& c = GetParam();
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", c.manager);
  if (!x) GTEST_SKIP() << "Xvfb or " << test::window_manager_name(c.manager) << " could not be started";
  std::optional<test::XDesktop> desktop = test::XDesktop::open(x->display());
  ASSERT_TRUE(desktop);
  if (c.change == Change::frames_rebuilt) desktop->announce_window_manager();
  const std::string title = "Kestrove reframe test " + std::to_string(::getpid());
  auto opened = LoopWindow::open(x->display(), {title, 900, 600, true});
  ASSERT_TRUE(opened) << opened.error().chain();
  EventLoop* loop = opened->loop.get();
  Window& w = *opened->window;
  LoopScript script;
  script.window = &w;

  // The frame, size and place the window reports, and the X server's, agree.
  std::optional<FrameExtents> frame;
  auto as_on_x = [&](const std::optional<FrameExtents>& wanted) {
    frame = w.frame_extents();
    const std::optional<Rect> on_x = test::x_window_geometry(x->display(), title);
    return frame && (!wanted || frame == wanted) && on_x && w.inner_size() == InnerSize{on_x->width, on_x->height} &&
           w.outer_position() == Position{on_x->x, on_x->y};
  };
  ASSERT_TRUE(script.run_until(*loop, "the window framed as the X server has it", [&] { return as_on_x(std::nullopt); }));
  const FrameExtents framed = *frame;

  // What the game asks in every iteration.
  int asked = 0;
  auto ask = [&] {
    (void)w.frame_extents();
    (void)w.outer_position();
    (void)w.inner_size();
    if (c.change == Change::frames_rebuilt) w.set_outer_position(kKeptAt);
    ++asked;
  };

  if (c.change == Change::display_modes) {
    for (int i = 0; i < kModeChanges; ++i) {
      if (i % 2 == 0) {
        w.unmaximize();
        w.set_decorations(false);
        const std::optional<Monitor> monitor = w.current_monitor();
        ASSERT_TRUE(monitor);
        w.enter_borderless_fullscreen(*monitor);
      } else {
        w.leave_fullscreen(true);
        w.unmaximize();
        if (w.frame_extents()) w.set_outer_position({100, 80});
        w.set_inner_size(900, 600);
      }
      const auto next = std::chrono::steady_clock::now() + kBetweenModeChanges;
      ASSERT_TRUE(script.run_until(*loop, "the game's iterations between two changes", [&] {
        ask();
        return std::chrono::steady_clock::now() >= next;
      }));
    }
  } else {
    std::atomic<bool> over{false};
    ::testing::AssertionResult changed = ::testing::AssertionSuccess();
    int rebuilt = 0;
    const unsigned long xid = desktop->window_named(title);
    ASSERT_NE(xid, 0u);
    std::thread outside([&] {
      if (c.change == Change::restarted) {
        for (int i = 0; i < kRestarts && changed; ++i) changed = x->restart_window_manager();
      } else {
        rebuilt = desktop->rebuild_frames(xid, kRebuilding);
      }
      over = true;
    });
    const ::testing::AssertionResult ran = script.run_until(*loop, "the change from outside over", [&] {
      ask();
      return over.load();
    });
    outside.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(changed);
    if (c.change == Change::frames_rebuilt) {
      EXPECT_GT(rebuilt, 0);
    }
  }
  EXPECT_GT(asked, 0);

  EXPECT_TRUE(script.run_until(*loop, "the window framed as before, as the X server has it",
                               [&] { return as_on_x(framed); }))
      << "frame " << (frame ? ::testing::PrintToString(*frame) : "unknown") << ", before "
      << ::testing::PrintToString(framed);
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowReframed, ::testing::ValuesIn(kReframeCases),
                         [](const ::testing::TestParamInfo<ReframeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrove::window
