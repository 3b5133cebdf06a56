#pragma once
// Drives the window event loop in stretches, for tests that go through a scenario step by step on
// an X server of their own: each stretch runs the loop until its condition holds (looked at once
// an iteration), with a deadline, and a frame asked for in every iteration while it wants them.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/event_loop.hpp"
#include "support/private_x_server.hpp"
#include "support/wait_until.hpp"

namespace kestrove::window::testing {

// Runs xdotool on `display`; false when it fails or is not installed.
inline bool xdotool_on_display(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a case cannot run on `x`, started under `manager`, with xdotool at hand: empty when it can.
inline std::string missing_for_desktop_case(const std::optional<test::PrivateXServer>& x, test::WindowManager manager) {
  if (!x) return "Xvfb or " + test::window_manager_name(manager) + " could not be started";
  if (!xdotool_on_display(x->display(), "version")) return "xdotool is not installed (scripts/install-deps)";
  return "";
}

// The event loop and one window of its own on `display` (SDL's X11 driver).
struct LoopWindow {
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;

  static Result<LoopWindow> open(const std::string& display, const WindowOptions& options) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    LoopWindow opened;
    opened.loop = KS_TRY(EventLoop::create());
    opened.window = KS_TRY(opened.loop->create_window(options));
    return opened;
  }
  LoopWindow() = default;
  LoopWindow(LoopWindow&&) = default;
  LoopWindow& operator=(LoopWindow&&) = default;
  // The window goes before the loop.
  ~LoopWindow() { window.reset(); }
};

class LoopScript final : public EventHandler {
 public:
  // For every window event of the stretch.
  std::function<void(WindowId, const WindowEvent&)> on_event = [](WindowId, const WindowEvent&) {};
  // Asked for in every iteration while it returns true.
  std::function<bool()> wants_frame = [] { return false; };
  Window* window = nullptr;

  // Runs the loop until `done` holds; fails saying what was awaited once the deadline passed.
  ::testing::AssertionResult run_until(EventLoop& loop, std::string_view what, std::function<bool()> done,
                                       std::chrono::steady_clock::duration deadline = test::kWaitDeadline) {
    done_ = std::move(done);
    met_ = false;
    give_up_ = std::chrono::steady_clock::now() + deadline;
    const Status ran = loop.run(*this);
    if (!ran) return ::testing::AssertionFailure() << "the loop failed: " << ran.error().chain();
    if (met_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited for " << what << ", and it did not come";
  }

  void resumed(ActiveEventLoop&) override {}
  void window_event(ActiveEventLoop&, WindowId id, WindowEvent event) override { on_event(id, event); }
  void user_events(ActiveEventLoop&) override {}
  void about_to_wait(ActiveEventLoop& loop) override {
    if (done_()) {
      met_ = true;
      loop.exit();
      return;
    }
    if (std::chrono::steady_clock::now() >= give_up_) {
      loop.exit();
      return;
    }
    if (window != nullptr && wants_frame()) window->request_redraw();
    // A look at the condition at least this often, whatever the window sends.
    loop.wait_until(std::chrono::steady_clock::now() + kLook);
  }
  void exiting(ActiveEventLoop&) override {}

 private:
  static constexpr std::chrono::milliseconds kLook{10};
  std::function<bool()> done_ = [] { return true; };
  bool met_ = false;
  std::chrono::steady_clock::time_point give_up_;
};

}  // namespace kestrove::window::testing
