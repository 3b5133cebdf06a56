// The window event loop over SDL2 on a real X server (Xvfb under scripts/with-services, SDL's
// X11 driver): user events from other threads and the refusal after shutdown, coalesced redraws,
// the wake-up deadline, termination signals, real X input (xdotool) translated into window
// events, a minimised window under a window manager, and SDL's wake-up of a window already gone.
// The tests skip without a display.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/event_loop.hpp"
#include "platform/window/x_keymap.hpp"
#include "platform/window/x_server_grab.hpp"
#include "support/private_x_server.hpp"
#include "support/wait_until.hpp"

namespace kestrove::window {
namespace {

using Clock = std::chrono::steady_clock;

bool have_display() {
  const char* d = ::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// A handler whose parts each test fills in.
struct Handler final : EventHandler {
  std::function<void(ActiveEventLoop&)> on_resumed = [](ActiveEventLoop&) {};
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_window = [](ActiveEventLoop&, WindowId,
                                                                                     const WindowEvent&) {};
  std::function<void(ActiveEventLoop&)> on_user = [](ActiveEventLoop&) {};
  std::function<void(ActiveEventLoop&)> on_wait = [](ActiveEventLoop&) {};
  std::function<void(ActiveEventLoop&)> on_exiting = [](ActiveEventLoop&) {};
  int iterations = 0;

  void resumed(ActiveEventLoop& l) override { on_resumed(l); }
  void window_event(ActiveEventLoop& l, WindowId id, WindowEvent e) override { on_window(l, id, e); }
  void user_events(ActiveEventLoop& l) override { on_user(l); }
  void about_to_wait(ActiveEventLoop& l) override {
    ++iterations;
    on_wait(l);
    // Never hang a test: a bound many times what any case needs.
    if (!l.deadline()) l.wait_until(Clock::now() + std::chrono::seconds(10));
  }
  void exiting(ActiveEventLoop& l) override { on_exiting(l); }
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: run the window tests under scripts/with-services";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    auto l = EventLoop::create();
    ASSERT_TRUE(l) << l.error().chain();
    loop_ = std::move(*l);
  }
  std::unique_ptr<EventLoop> loop_;
};

TEST_F(EventLoopTest, UserEventsFromAnotherThreadArriveInOrderAndLatePostsAreRefused) {
  UserEventQueue<int> queue(loop_->waker());
  constexpr int kEvents = 200;
  std::vector<int> received;
  std::thread poster;
  bool refused_while_exiting = false;
  Handler h;
  h.on_resumed = [&](ActiveEventLoop&) {
    poster = std::thread([&] {
      for (int i = 0; i < kEvents; ++i) {
        EXPECT_TRUE(queue.send(i));
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  };
  h.on_user = [&](ActiveEventLoop& l) {
    while (auto e = queue.pop()) received.push_back(*e);
    if (received.size() == kEvents) l.exit();
  };
  h.on_exiting = [&](ActiveEventLoop&) { refused_while_exiting = !queue.send(-1); };
  ASSERT_TRUE(loop_->run(h));
  poster.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(received[i], i);
  EXPECT_TRUE(refused_while_exiting);
  // After the loop, from any thread: refused without touching SDL.
  bool refused_later = false;
  std::thread([&] { refused_later = !queue.send(7); }).join();
  EXPECT_TRUE(refused_later);
  EXPECT_FALSE(queue.pop());
}

TEST_F(EventLoopTest, TheLoopWakesAtTheDeadlineWithoutEventsAndDoesNotSpin) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::milliseconds(120);
  Clock::time_point woke{};
  Handler h;
  h.on_wait = [&](ActiveEventLoop& l) {
    if (Clock::now() >= deadline) {
      woke = Clock::now();
      l.exit();
      return;
    }
    l.wait_until(deadline);
  };
  ASSERT_TRUE(loop_->run(h));
  EXPECT_GE(woke, deadline);
  // Woken by the deadline, not by a hang's bound; and sleeping, not polling, until then.
  EXPECT_LT(woke - started, std::chrono::seconds(5));
  EXPECT_LT(h.iterations, 20);
}

TEST_F(EventLoopTest, RedrawRequestsCoalesceIntoOneFramePerIteration) {
  auto w = loop_->create_window({"Kestrove loop test", 160, 120, true});
  ASSERT_TRUE(w) << w.error().chain();
  Window& window = **w;
  int redraws = 0;
  Handler h;
  h.on_window = [&](ActiveEventLoop&, WindowId id, const WindowEvent& e) {
    if (std::holds_alternative<WindowEvent::RedrawRequested>(e) && id == window.id()) ++redraws;
  };
  h.on_wait = [&](ActiveEventLoop& l) {
    if (h.iterations == 1) {
      redraws = 0;  // whatever the window's first exposure asked for
      window.request_redraw();
      window.request_redraw();
      window.request_redraw();
      l.wait_until(Clock::now() + std::chrono::seconds(10));  // a pending redraw does not wait
    } else if (h.iterations >= 2) {
      l.exit();
    }
  };
  const auto started = Clock::now();
  ASSERT_TRUE(loop_->run(h));
  EXPECT_EQ(redraws, 1);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST(EventLoopSignals, TerminationSignalsBecomeACloseRequest) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY";
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  EventLoopOptions options;
  options.close_on_termination_signals = true;
  auto l = EventLoop::create(options);
  ASSERT_TRUE(l) << l.error().chain();
  auto w = (*l)->create_window({"Kestrove signal test", 160, 120, true});
  ASSERT_TRUE(w) << w.error().chain();
  int closes = 0;
  Handler h;
  h.on_resumed = [&](ActiveEventLoop&) { ::kill(::getpid(), SIGTERM); };
  h.on_window = [&](ActiveEventLoop& loop, WindowId id, const WindowEvent& e) {
    if (std::holds_alternative<WindowEvent::CloseRequested>(e) && id == (*w)->id()) {
      ++closes;
      loop.exit();
    }
  };
  ASSERT_TRUE((*l)->run(h));
  EXPECT_EQ(closes, 1);
  // Once the loop is gone the signals are this thread's again: blocked, every process started
  // from it afterwards (a browser, a helper) would inherit them blocked and ignore SIGTERM.
  w->reset();
  l->reset();
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0);
  EXPECT_EQ(sigismember(&now, SIGINT), 0);
}

// ---- Real X input ----

// Runs xdotool; false when it is not installed.
bool xdotool_command(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
bool xdotool(const std::string& args) { return xdotool_command("xdotool " + args); }

// Points this process at a private X server (SDL reads DISPLAY when a loop is created); gives
// the display it used before.
std::string use_display(const std::string& display) {
  std::string shared = ::getenv("DISPLAY");
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  return shared;
}

// On an X server of its own: no other test's window can lie over this one and take the input.
TEST(EventLoopInput, RealXInputIsTranslated) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY: run the window tests under scripts/with-services";
  if (!xdotool("version")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start();
  ASSERT_TRUE(x) << "Xvfb did not start";
  // "é" has no key on the server's US layout. Left to itself, `xdotool type` binds a spare key
  // code to it for the moment of the press and unbinds it right after; a client that reads the
  // key mapping late (a busy machine) then finds the key empty and the text is lost. Bound here,
  // before the window's connection exists, the key is there for the whole run: the press is
  // still real X input whose text the client must look up itself.
  const std::optional<test::KeysymBinding> eacute = test::KeysymBinding::bind(x->display(), "eacute");
  ASSERT_TRUE(eacute) << "no spare key code for é";
  const std::string shared_display = use_display(x->display());
  auto created = EventLoop::create();
  ASSERT_TRUE(created) << created.error().chain();
  std::unique_ptr<EventLoop> loop_ = std::move(*created);
  const std::string title = "Kestrove input test " + std::to_string(::getpid());
  auto w = loop_->create_window({title, 320, 240, true});
  ASSERT_TRUE(w) << w.error().chain();
  const WindowId id = (*w)->id();

  std::vector<WindowEvent> events;
  std::atomic<bool> done{false};
  std::thread driver;
  Handler h;
  h.on_resumed = [&](ActiveEventLoop&) {
    driver = std::thread([&] {
      // The window must be mapped before it can be found and pointed at.
      std::string wid;
      EXPECT_TRUE(test::wait_until(
          "the window on the X server",
          [&] {
            std::FILE* p = ::popen(("xdotool search --name '" + title + "' 2>/dev/null").c_str(), "r");
            char line[64] = {0};
            if (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) wid = std::string(line, std::strcspn(line, "\n"));
            if (p != nullptr) ::pclose(p);
            return !wid.empty();
          },
          test::kWaitDeadline, std::chrono::milliseconds(50)));
      if (!wid.empty()) {
        // Without a window manager the keyboard follows the pointer.
        EXPECT_TRUE(xdotool("mousemove --window " + wid + " 50 40"));
        EXPECT_TRUE(xdotool("mousemove --window " + wid + " 60 45"));
        EXPECT_TRUE(xdotool("click 1"));
        EXPECT_TRUE(xdotool("click 4"));
        EXPECT_TRUE(xdotool("click 5"));
        EXPECT_TRUE(xdotool("key j"));
        EXPECT_TRUE(xdotool("key KP_4"));
        EXPECT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(xdotool("type 'hé'"));
      }
      done = true;
    });
  };
  // The last input typed ends the run; X delivers it after xdotool has returned, so the loop
  // waits for it (with a bound that only keeps a lost event from hanging the test).
  h.on_window = [&](ActiveEventLoop& l, WindowId wid, const WindowEvent& e) {
    if (wid != id) return;
    events.push_back(e);
    if (auto* k = std::get_if<WindowEvent::KeyboardInput>(&e); k && k->text == "é") l.exit();
  };
  std::optional<Clock::time_point> done_at;
  h.on_wait = [&](ActiveEventLoop& l) {
    if (done && !done_at) done_at = Clock::now();
    if (done_at && Clock::now() - *done_at > std::chrono::seconds(10)) l.exit();
    l.wait_until(Clock::now() + std::chrono::milliseconds(50));
  };
  ASSERT_TRUE(loop_->run(h));
  driver.join();
  w->reset();
  loop_.reset();
  ::setenv("DISPLAY", shared_display.c_str(), 1);

  using E = WindowEvent;
  auto find_move = [&](double x, double y) {
    return std::any_of(events.begin(), events.end(), [&](const E& e) {
      auto* m = std::get_if<E::CursorMoved>(&e);
      return m != nullptr && m->x == x && m->y == y;
    });
  };
  EXPECT_TRUE(find_move(60, 45));
  std::vector<std::string> buttons;
  std::vector<double> wheel;
  std::vector<std::pair<KeyCode, std::string>> presses;
  int releases = 0;
  for (const E& e : events) {
    if (auto* b = std::get_if<E::MouseInput>(&e); b && b->button == MouseButton::Left) {
      buttons.push_back(b->state == ElementState::Pressed ? "down" : "up");
    }
    if (auto* m = std::get_if<E::MouseWheel>(&e)) {
      EXPECT_EQ(m->unit, ScrollUnit::Lines);
      wheel.push_back(m->delta_y);
    }
    if (auto* k = std::get_if<E::KeyboardInput>(&e)) {
      // xdotool presses Num Lock around a keypad key: a key the client has no name for, no text.
      if (std::string_view(window::key_name(k->key)) == "Unidentified" && k->text.empty()) continue;
      if (k->state == ElementState::Pressed) {
        presses.emplace_back(k->key, k->text);
      } else {
        ++releases;
      }
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"down", "up"}));
  // Button 4 turns the wheel away from the user, button 5 towards.
  EXPECT_EQ(wheel, (std::vector<double>{1.0, -1.0}));
  const std::vector<std::pair<KeyCode, std::string>> expected_presses = {
      {KeyCode::KeyJ, "j"}, {KeyCode::Numpad4, ""}, {KeyCode::Escape, ""}, {KeyCode::KeyH, "h"},
  };
  std::string seen;
  for (const auto& [k, t] : presses) seen += std::string(window::key_name(k)) + "[" + t + "] ";
  SCOPED_TRACE(seen);
  ASSERT_GE(presses.size(), expected_presses.size() + 1);
  for (std::size_t i = 0; i < expected_presses.size(); ++i) {
    EXPECT_EQ(window::key_name(presses[i].first), std::string(window::key_name(expected_presses[i].first))) << i;
    if (presses[i].first != KeyCode::Numpad4) {
      EXPECT_EQ(presses[i].second, expected_presses[i].second) << i;
    }
  }
  // The key bound to "é" above: its text arrives with its press.
  EXPECT_EQ(presses[4].second, "é");
  EXPECT_GE(releases, 4);
}

// A handler that asks for a frame in every iteration, as the client does while its player
// animates. Minimised (by the window manager, as a player does it), the window shows no frame:
// its redraw is held and the loop sleeps to each deadline instead of turning at once. Restored,
// the window is drawn again.
TEST(EventLoopMinimised, ARedrawOfAMinimisedWindowWaitsUntilItIsRestored) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY: run the window tests under scripts/with-services";
  if (!xdotool("version")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("800x600x24", test::WindowManager::openbox);
  ASSERT_TRUE(x) << "Xvfb or openbox did not start";
  const std::string shared_display = use_display(x->display());
  auto created = EventLoop::create();
  ASSERT_TRUE(created) << created.error().chain();
  std::unique_ptr<EventLoop> loop = std::move(*created);
  const std::string title = "Kestrove minimise test " + std::to_string(::getpid());
  // Opening waits until the window manager has mapped the window: nudged meanwhile.
  std::atomic<bool> opened{false};
  std::thread nudger([&] {
    while (!opened) {
      x->nudge_window_manager();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  auto w = loop->create_window({title, 320, 240, true});
  opened = true;
  nudger.join();
  ASSERT_TRUE(w) << w.error().chain();
  Window& window = **w;
  const std::string xdo = "DISPLAY=" + x->display() + " xdotool search --sync --name '" + title + "' ";

  // The loop's own wake-up interval, and how long the minimised window is watched.
  constexpr auto kInterval = std::chrono::milliseconds(50);
  constexpr auto kWatched = std::chrono::seconds(1);
  enum class Stage { shown, minimising, minimised, restoring, redrawn };
  Stage stage = Stage::shown;
  int frames_shown = 0;
  int iterations_minimised = 0;
  int redraws_minimised = 0;
  std::optional<Clock::time_point> minimised_at;
  std::thread driver;
  Handler h;
  h.on_window = [&](ActiveEventLoop& l, WindowId id, const WindowEvent& e) {
    if (id != window.id()) return;
    if (std::holds_alternative<WindowEvent::RedrawRequested>(e)) {
      if (stage == Stage::shown && ++frames_shown == 3) {
        stage = Stage::minimising;
        driver = std::thread([&] { EXPECT_TRUE(xdotool_command(xdo + "windowminimize")); });
      }
      if (stage == Stage::minimised) ++redraws_minimised;
      if (stage == Stage::restoring) {
        stage = Stage::redrawn;
        l.exit();
      }
    }
    // X11 reports a minimised window as 0 x 0.
    if (auto* r = std::get_if<WindowEvent::Resized>(&e); r && r->width == 0 && stage == Stage::minimising) {
      stage = Stage::minimised;
      minimised_at = Clock::now();
    }
  };
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  h.on_wait = [&](ActiveEventLoop& l) {
    window.request_redraw();
    l.wait_until(Clock::now() + kInterval);
    if (Clock::now() > give_up) l.exit();
    if (stage != Stage::minimised) return;
    ++iterations_minimised;
    if (Clock::now() - *minimised_at < kWatched) return;
    stage = Stage::restoring;
    if (driver.joinable()) driver.join();
    driver = std::thread([&] { EXPECT_TRUE(xdotool_command(xdo + "windowactivate")); });
  };
  ASSERT_TRUE(loop->run(h));
  if (driver.joinable()) driver.join();
  w->reset();
  loop.reset();
  ::setenv("DISPLAY", shared_display.c_str(), 1);

  EXPECT_EQ(stage, Stage::redrawn) << "frames before minimising " << frames_shown;
  EXPECT_EQ(redraws_minimised, 0);
  // About one iteration per interval; a loop turning at once makes thousands in that time.
  EXPECT_LT(iterations_minimised, 3 * static_cast<int>(kWatched / kInterval));
}

// SDL wakes its own wait by sending a message to one of its windows over a second X connection.
// The server carries out each connection's requests in its own turn, so on a busy server that
// message can come after the window's destruction, asked for later on the other connection, and
// the server answers it with BadWindow. Here the server is held through the window's connection
// while a wake-up is sent and the window destroyed, which puts the two in that order every time.
// The process must live through the error (Xlib's default handler ends it, at the latest when SDL
// closes its second connection).
void wake_a_window_that_is_destroyed_first() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(2);
  };
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("320x240x24");
  if (!x) fail("Xvfb did not start");
  use_display(x->display());
  auto created = EventLoop::create();
  if (!created) fail("no event loop");
  std::unique_ptr<EventLoop> loop = std::move(*created);
  auto w = loop->create_window({"Kestrove wake-up test", 160, 120, true});
  if (!w) fail("no window");
  // Keeps SDL's connections open once the window is gone, to let the server go first.
  std::unique_ptr<VideoSession> video = VideoSession::open();
  if (!video) fail("no video session");
  std::optional<test::HeldXServer> held = test::HeldXServer::through_window((*w)->id());
  if (!held) fail("the window has no X11 connection");

  UserEventQueue<int> queue(loop->waker());
  std::thread poster;
  int received = 0;
  Handler h;
  // Posted while the loop sleeps in SDL's wait: SDL then sends its wake-up, which the held
  // server keeps back. The wait ends at its deadline instead and takes the event after it.
  h.on_resumed = [&](ActiveEventLoop&) {
    poster = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)queue.send(1);
    });
  };
  h.on_wait = [&](ActiveEventLoop& l) { l.wait_until(Clock::now() + std::chrono::seconds(1)); };
  h.on_user = [&](ActiveEventLoop& l) {
    while (queue.pop()) ++received;
    l.exit();
  };
  if (!loop->run(h)) fail("the loop failed");
  poster.join();
  if (received != 1) fail("the posted event did not arrive");
  w->reset();
  held.reset();
  video.reset();
  loop.reset();
}

TEST(EventLoopWakeUp, AWakeUpThatReachesTheServerAfterItsWindowIsGoneDoesNotEndTheProcess) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY: run the window tests under scripts/with-services";
  // The child runs the case in a process of its own from the start: no threads of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        wake_a_window_that_is_destroyed_first();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrove::window
