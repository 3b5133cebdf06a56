#pragma once
// The single-threaded asynchronous runtime: an event loop (Asio's io_context, kept in runtime.cpp)
// that runs tasks, timers and socket readiness callbacks on the thread that drives it.
//
//   auto rt = runtime::Runtime::create();            // Result<std::unique_ptr<Runtime>>
//   (*rt)->spawn(background());                      // runs once the loop runs
//   Status s = (*rt)->block_on(main_task());         // drives the loop until main_task ends
//
// Everything of one runtime happens on the thread that calls block_on; other threads reach its
// tasks only through the thread-safe channels (channel.hpp, watch.hpp, oneshot.hpp). Destroying
// the runtime destroys every unfinished task, which releases what those tasks hold. Objects tied to
// a runtime (intervals, timers, QUIC endpoints) must be released before the runtime itself.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "core/error.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

namespace detail {
struct RuntimeImpl;
struct TimerState;
template <class T>
Task<void> block_on_root(Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done);
Task<void> block_on_root_void(Task<void> task, std::exception_ptr* error, bool* done);
}  // namespace detail

class Runtime {
 public:
  // Builds the event loop; fails when the system refuses its resources (epoll, eventfd).
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task of its own; it first runs when the loop next runs. Call on the runtime's thread
  // (or before the loop runs).
  void spawn(Task<void> task);

  // Drives the loop on the calling thread until `task` has finished, and returns its result.
  // Other spawned tasks keep their state and go on at the next block_on. Never call it from inside
  // one of this runtime's own tasks (it aborts there, as it could hang): await the task instead.
  template <class T>
  T block_on(Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    spawn(detail::block_on_root<T>(std::move(task), &out, &error, &done));
    run_until(done);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
  void block_on(Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    spawn(detail::block_on_root_void(std::move(task), &error, &done));
    run_until(done);
    if (error) std::rethrow_exception(error);
  }

  static TimePoint now() noexcept { return Clock::now(); }
  // Fast non-cryptographic random numbers for the runtime's own choices (select's start).
  std::uint64_t random_u64() noexcept;

  detail::RuntimeImpl& impl() noexcept { return *impl_; }

 private:
  Runtime();
  void run_until(const bool& done);
  friend void detail::finish_root(Runtime&, detail::PromiseBase&) noexcept;

  std::unique_ptr<detail::RuntimeImpl> impl_;
  detail::PromiseBase* roots_ = nullptr;  // spawned, unfinished tasks
  std::uint64_t rng_state_[4] = {};
};

namespace detail {

template <class T>
Task<void> block_on_root(Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done) {
  try {
    out->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

// A one-shot timer that calls back on the runtime's thread; the building block of Interval and
// Sleep, and of the QUIC layer's per-connection timers.
class RawTimer {
 public:
  using Callback = void (*)(void* ctx) noexcept;
  RawTimer(Runtime& rt, Callback cb, void* ctx);
  ~RawTimer();
  RawTimer(const RawTimer&) = delete;
  RawTimer& operator=(const RawTimer&) = delete;

  // Arms the timer for `deadline`, replacing an earlier arming. The callback runs once.
  void arm(TimePoint deadline);
  // Arms unless already armed for a deadline at or before this one.
  void arm_at_most(TimePoint deadline);
  void cancel();
  bool armed() const noexcept;

 private:
  std::shared_ptr<TimerState> state_;
};

// Runs a callback soon on the runtime's thread, once per schedule() (calls made before it runs
// coalesce). Safe to destroy while scheduled: the callback then does not run. Runtime thread only.
class Deferred {
 public:
  using Callback = void (*)(void* ctx) noexcept;
  Deferred(Runtime& rt, Callback cb, void* ctx);
  ~Deferred();
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  void schedule();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Watches a file descriptor for readiness (the descriptor stays owned by the caller).
class FdWatcher {
 public:
  using Callback = void (*)(void* ctx) noexcept;
  FdWatcher(Runtime& rt, int fd, Callback on_readable, Callback on_writable, void* ctx);
  ~FdWatcher();
  FdWatcher(const FdWatcher&) = delete;
  FdWatcher& operator=(const FdWatcher&) = delete;

  // One-shot: the callback runs once when the descriptor becomes readable / writable.
  void want_read();
  void want_write();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace detail

// A periodic tick. The first tick is due at the start; when the owner falls behind, the ticks it
// missed are skipped, and the next one falls on the grid start + k * period after the late one
// (never a burst of catch-up ticks). A tick yields the deadline it was due at.
class Interval {
 public:
  Interval(Runtime& rt, Duration period);                   // first tick due now
  Interval(Runtime& rt, TimePoint start, Duration period);  // first tick due at `start`
  ~Interval();
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

  class Tick : public Branch<Tick> {
   public:
    using value_type = TimePoint;
    explicit Tick(Interval* i) : i_(i) {}
    std::optional<TimePoint> try_take();
    bool subscribe(detail::WaitNode& n);
    void unsubscribe(detail::WaitNode& n);

   private:
    Interval* i_;
  };
  Tick tick() { return Tick(this); }

  Duration period() const noexcept { return period_; }
  TimePoint next_deadline() const noexcept { return next_; }

 private:
  static void on_timer(void* self) noexcept;
  TimePoint start_;
  Duration period_;
  TimePoint next_;
  // The timer is armed for next_ and has not fired yet: the tick is not due.
  bool timer_for_next_ = false;
  detail::WaitList waiters_;
  detail::RawTimer timer_;
};

// Readiness of a file descriptor that something else reads and writes (a database client
// library's socket, for example); the descriptor stays owned by the caller and must outlive this
// object. `co_await fd.readable()` completes once the descriptor can be read without blocking,
// `writable()` once it can be written; both are select branches, so a wait can race a deadline.
// Readiness is level-triggered: a wait on a descriptor that is ready now completes at once, so
// the owner waits only after the descriptor said it would block. Runtime thread only.
class FdReadiness {
 public:
  FdReadiness(Runtime& rt, int fd);
  ~FdReadiness();
  FdReadiness(const FdReadiness&) = delete;
  FdReadiness& operator=(const FdReadiness&) = delete;

  class Wait : public Branch<Wait> {
   public:
    using value_type = std::monostate;
    Wait(FdReadiness* f, bool write) : f_(f), write_(write) {}
    std::optional<std::monostate> try_take();
    bool subscribe(detail::WaitNode& n);
    void unsubscribe(detail::WaitNode& n);

   private:
    FdReadiness* f_;
    bool write_;
  };
  Wait readable() { return Wait(this, false); }
  Wait writable() { return Wait(this, true); }
  int fd() const noexcept { return fd_; }

 private:
  static void on_readable(void* self) noexcept;
  static void on_writable(void* self) noexcept;
  bool ready_now(bool write) const noexcept;
  int fd_;
  detail::WaitList read_waiters_;
  detail::WaitList write_waiters_;
  detail::FdWatcher watcher_;
};

// `co_await runtime::sleep_until(t)` / `sleep_for(d)`; also usable as a select branch (a deadline).
class Sleep : public Branch<Sleep> {
 public:
  using value_type = std::monostate;
  explicit Sleep(TimePoint deadline) : deadline_(deadline) {}
  Sleep(Sleep&&) noexcept;
  ~Sleep();
  std::optional<std::monostate> try_take();
  bool subscribe(detail::WaitNode& n);
  void unsubscribe(detail::WaitNode& n);

 private:
  struct State;
  TimePoint deadline_;
  std::shared_ptr<State> state_;  // created on first subscribe
};
inline Sleep sleep_until(TimePoint deadline) { return Sleep(deadline); }
inline Sleep sleep_for(Duration d) { return Sleep(Clock::now() + d); }

}  // namespace kestrove::runtime
