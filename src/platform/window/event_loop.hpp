#pragma once
// The window event loop over SDL2, on the main thread:
//
//   resumed once
//   every iteration:  poll every pending event and dispatch it (window events, user events
//                     posted by other threads, a termination signal as CloseRequested)
//                     -> one RedrawRequested per window that asked for one since the last
//                     -> about_to_wait
//                     -> wait for the next event until the deadline about_to_wait set
//                        (0 ms while a redraw is pending, no limit when none was set)
//
// A minimised or hidden window's redraw is held, without cutting the wait short, and delivered
// in the first iteration after the window is back on screen.
//   exiting once, after any handler asked the loop to exit
//
// Other threads post user events through a UserEventQueue: each post runs under the waker's
// lock and pushes one wake-up event into SDL's queue. Once the loop is shutting down the waker
// refuses every post without touching SDL, so a late worker is harmless.
//
// No SDL type crosses this header.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/window/events.hpp"
#include "platform/window/window.hpp"

namespace kestrove::window {

using LoopInstant = std::chrono::steady_clock::time_point;

// Wakes a waiting loop from any thread.
class LoopWaker {
 public:
  explicit LoopWaker(std::uint32_t event_type) : event_type_(event_type) {}

  // Runs `enqueue` and wakes the loop, both under one lock, unless the loop is shutting down;
  // false (and `enqueue` not run) then.
  template <class F>
  bool post(F&& enqueue) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    std::forward<F>(enqueue)();
    push_wake_event();
    return true;
  }
  bool wake() {
    return post([] {});
  }
  // From now on every post is refused. Called by the loop when it starts shutting down.
  void close();
  bool closed() const;

 private:
  void push_wake_event();
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint32_t event_type_;
};

// Events of type T that other threads post to the loop; the loop's owner drains them when the
// handler's user_events runs.
template <class T>
class UserEventQueue {
 public:
  explicit UserEventQueue(std::shared_ptr<LoopWaker> waker) : shared_(std::make_shared<Shared>(std::move(waker))) {}

  // Thread-safe. False when the loop is shutting down; the event is dropped then.
  bool send(T event) const {
    Shared& s = *shared_;
    return s.waker->post([&] {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.events.push_back(std::move(event));
    });
  }

  // Main thread: the oldest queued event, if any.
  std::optional<T> pop() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->events.empty()) return std::nullopt;
    T event = std::move(shared_->events.front());
    shared_->events.pop_front();
    return event;
  }

 private:
  struct Shared {
    explicit Shared(std::shared_ptr<LoopWaker> w) : waker(std::move(w)) {}
    std::shared_ptr<LoopWaker> waker;
    std::mutex mutex;
    std::deque<T> events;
  };
  std::shared_ptr<Shared> shared_;
};

// What a handler may tell the running loop.
class ActiveEventLoop {
 public:
  // The loop calls `exiting` and returns after the current handler.
  void exit() { exit_requested_ = true; }
  bool exit_requested() const { return exit_requested_; }
  // The next wait ends at this instant at the latest (set by about_to_wait each iteration).
  void wait_until(LoopInstant deadline) { deadline_ = deadline; }
  std::optional<LoopInstant> deadline() const { return deadline_; }

 private:
  friend class EventLoop;
  bool exit_requested_ = false;
  std::optional<LoopInstant> deadline_;
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void resumed(ActiveEventLoop& loop) = 0;
  virtual void window_event(ActiveEventLoop& loop, WindowId window, WindowEvent event) = 0;
  // User events were posted: drain the queue.
  virtual void user_events(ActiveEventLoop& loop) = 0;
  virtual void about_to_wait(ActiveEventLoop& loop) = 0;
  virtual void exiting(ActiveEventLoop& loop) = 0;
};

struct EventLoopOptions {
  // SIGINT and SIGTERM become a CloseRequested for every open window (an exit when none is
  // open). Both signals are blocked in the calling thread and in every thread it starts later,
  // so create the loop before any other thread exists.
  bool close_on_termination_signals = false;
};

class EventLoop {
 public:
  // Error: "initialize SDL events" over SDL's message, or "watch termination signals".
  static Result<std::unique_ptr<EventLoop>> create(EventLoopOptions options = {});

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Closes the waker, stops the signal watcher and releases SDL's event subsystem.
  ~EventLoop();

  std::shared_ptr<LoopWaker> waker() const { return waker_; }

  // A window whose events and redraw requests go through this loop. Error: "open the game
  // window" over SDL's message.
  Result<std::unique_ptr<Window>> create_window(const WindowOptions& options);

  // Runs until a handler asks to exit; then `exiting`, and the waker is closed. A failure of the
  // window library while waiting ends the loop the same way and is returned.
  Status run(EventHandler& handler);

  struct SignalWatcher;

 private:
  EventLoop(std::uint32_t event_type, std::unique_ptr<SignalWatcher> signals);
  void dispatch_pending(EventHandler& handler, ActiveEventLoop& loop);

  std::uint32_t event_type_;
  std::shared_ptr<LoopWaker> waker_;
  std::unique_ptr<SignalWatcher> signals_;
  std::vector<WindowId> windows_;  // created through this loop, possibly closed since
};

}  // namespace kestrove::window
