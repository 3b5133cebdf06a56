// The event loop behind Runtime: Asio's io_context with one thread, its timers and descriptor waits.
// This is the only file of the runtime that includes Asio.

#include "platform/runtime/runtime.hpp"

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace kestrove::runtime {

namespace detail {

// Waiters woken on the loop's own thread, first woken first run. Intrusive through
// Waiter::ready_next: a waiter is in it at most once (its `pending` flag), so joining needs no
// allocation and, the list being the loop thread's alone, no lock.
class ReadyList {
 public:
  bool empty() const noexcept { return head_ == nullptr; }
  void push_back(Waiter& w) noexcept {
    w.ready_next = nullptr;
    if (tail_) tail_->ready_next = &w;
    else head_ = &w;
    tail_ = &w;
  }
  // Takes every waiter in the list, leaving it empty; the chain runs through ready_next.
  Waiter* take_all() noexcept {
    Waiter* h = head_;
    head_ = tail_ = nullptr;
    return h;
  }
  // Puts a chain taken earlier (and not yet run) back before whatever joined since.
  void push_front_chain(Waiter* chain) noexcept {
    if (!chain) return;
    Waiter* last = chain;
    while (last->ready_next) last = last->ready_next;
    last->ready_next = head_;
    if (!head_) tail_ = last;
    head_ = chain;
  }

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

struct RuntimeImpl {
  // Concurrency hint 1: one thread runs the loop; posting from other threads stays safe.
  asio::io_context io{1};
  ReadyList ready;
  // The thread driving the loop now (block_on), or none: only that thread may join `ready`.
  std::atomic<pthread_t> loop_thread{};
  std::atomic<bool> loop_running{false};

  bool on_loop_thread() const noexcept {
    return loop_running.load(std::memory_order_relaxed) &&
           pthread_equal(loop_thread.load(std::memory_order_relaxed), pthread_self());
  }
};

void Waiter::wake() noexcept {
  if (pending.exchange(true, std::memory_order_acq_rel)) return;
  RuntimeImpl& impl = runtime->impl();
  if (impl.on_loop_thread()) {
    impl.ready.push_back(*this);
    return;
  }
  Waiter* self = this;
  asio::post(impl.io, [self] { self->on_wake(); });
}

std::size_t random_index(Runtime& rt, std::size_t n) noexcept {
  // Lemire's multiply-shift: uniform enough for n far below 2^32.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(rt.random_u64()) * n) >> 64);
}

void finish_root(Runtime& rt, PromiseBase& p) noexcept {
  if (p.root_prev) p.root_prev->root_next = p.root_next;
  else rt.roots_ = p.root_next;
  if (p.root_next) p.root_next->root_prev = p.root_prev;
  if (p.exception) {
    // Tasks report failures as values; an exception escaping a spawned task is a programming error.
    std::fputs("kestrove runtime: an exception escaped a spawned task\n", stderr);
    std::terminate();
  }
  p.self.destroy();
}

Task<void> block_on_root_void(Task<void> task, std::exception_ptr* error, bool* done) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

// ---- timers ----

struct TimerState : std::enable_shared_from_this<TimerState> {
  TimerState(asio::io_context& io, RawTimer::Callback c, void* x) : timer(io), cb(c), ctx(x) {}
  asio::steady_timer timer;
  RawTimer::Callback cb;
  void* ctx;
  std::uint64_t generation = 0;
  bool armed = false;
  TimePoint deadline{};
};

RawTimer::RawTimer(Runtime& rt, Callback cb, void* ctx)
    : state_(std::make_shared<TimerState>(rt.impl().io, cb, ctx)) {}

RawTimer::~RawTimer() {
  state_->ctx = nullptr;
  state_->armed = false;
  state_->timer.cancel();
}

void RawTimer::arm(TimePoint deadline) {
  TimerState& s = *state_;
  std::uint64_t gen = ++s.generation;
  s.armed = true;
  s.deadline = deadline;
  s.timer.expires_at(deadline);
  s.timer.async_wait([st = state_, gen](const std::error_code& ec) {
    if (ec || st->generation != gen || !st->ctx) return;
    st->armed = false;
    st->cb(st->ctx);
  });
}

void RawTimer::arm_at_most(TimePoint deadline) {
  if (state_->armed && state_->deadline <= deadline) return;
  arm(deadline);
}

void RawTimer::cancel() {
  if (!state_->armed) return;
  ++state_->generation;
  state_->armed = false;
  state_->timer.cancel();
}

bool RawTimer::armed() const noexcept { return state_->armed; }

// ---- deferred calls ----

struct Deferred::State {
  asio::io_context* io = nullptr;
  Callback cb = nullptr;
  void* ctx = nullptr;
  bool pending = false;
};

Deferred::Deferred(Runtime& rt, Callback cb, void* ctx) : state_(std::make_shared<State>()) {
  state_->io = &rt.impl().io;
  state_->cb = cb;
  state_->ctx = ctx;
}

Deferred::~Deferred() { state_->ctx = nullptr; }

void Deferred::schedule() {
  if (state_->pending) return;
  state_->pending = true;
  asio::post(*state_->io, [st = state_] {
    st->pending = false;
    if (st->ctx) st->cb(st->ctx);
  });
}

// ---- descriptor readiness ----

struct FdWatcher::State {
  State(asio::io_context& io, int fd) : sd(io, fd) {}
  asio::posix::stream_descriptor sd;
  Callback on_read = nullptr;
  Callback on_write = nullptr;
  void* ctx = nullptr;
  bool read_pending = false;
  bool write_pending = false;
};

FdWatcher::FdWatcher(Runtime& rt, int fd, Callback on_readable, Callback on_writable, void* ctx)
    : state_(std::make_shared<State>(rt.impl().io, fd)) {
  state_->on_read = on_readable;
  state_->on_write = on_writable;
  state_->ctx = ctx;
}

FdWatcher::~FdWatcher() {
  state_->ctx = nullptr;
  std::error_code ec;
  state_->sd.cancel(ec);
  state_->sd.release();  // the descriptor belongs to the caller
}

void FdWatcher::want_read() {
  if (state_->read_pending) return;
  state_->read_pending = true;
  state_->sd.async_wait(asio::posix::descriptor_base::wait_read, [st = state_](const std::error_code& ec) {
    st->read_pending = false;
    if (ec || !st->ctx) return;
    st->on_read(st->ctx);
  });
}

void FdWatcher::want_write() {
  if (state_->write_pending) return;
  state_->write_pending = true;
  state_->sd.async_wait(asio::posix::descriptor_base::wait_write, [st = state_](const std::error_code& ec) {
    st->write_pending = false;
    if (ec || !st->ctx) return;
    st->on_write(st->ctx);
  });
}

}  // namespace detail

// ---- Runtime ----

Runtime::Runtime() = default;

Result<std::unique_ptr<Runtime>> Runtime::create() {
  std::unique_ptr<Runtime> rt(new Runtime());
  try {
    rt->impl_ = std::make_unique<detail::RuntimeImpl>();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  std::random_device rd;
  for (auto& w : rt->rng_state_) w = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  if ((rt->rng_state_[0] | rt->rng_state_[1] | rt->rng_state_[2] | rt->rng_state_[3]) == 0) rt->rng_state_[0] = 1;
  return rt;
}

Runtime::~Runtime() {
  // Unfinished tasks are destroyed first, while the loop's timers and sockets still exist; their
  // frames release the channels, locks and endpoints they hold. Handlers still queued in the loop
  // are then discarded with it, unrun.
  while (roots_) {
    detail::PromiseBase* p = roots_;
    roots_ = p->root_next;
    if (roots_) roots_->root_prev = nullptr;
    p->root_next = p->root_prev = nullptr;
    p->self.destroy();
  }
  impl_.reset();
}

void Runtime::spawn(Task<void> task) {
  auto h = task.release();
  if (!h) return;
  detail::PromiseBase& p = h.promise();
  p.runtime = this;
  p.continuation = {};
  p.root_prev = nullptr;
  p.root_next = roots_;
  if (roots_) roots_->root_prev = &p;
  roots_ = &p;
  std::coroutine_handle<> ch = h;
  asio::post(impl_->io, [ch] { ch.resume(); });
}

// The loop alternates between the ready list and the event loop's queue (descriptor readiness,
// timers, spawned tasks, wake-ups from other threads). Each turn runs the waiters that were ready
// when it began, in the order they were woken (the ones they wake wait for the next turn), then
// whatever the event loop has ready without blocking; it blocks only when nothing is ready. So a
// task that keeps waking itself or others cannot hold back I/O, nor I/O the woken tasks.
void Runtime::run_until(const bool& done) {
  detail::RuntimeImpl& impl = *impl_;
  if (impl.on_loop_thread()) {
    // A block_on inside one of this runtime's own tasks could run neither the tasks woken in the
    // turn that task runs in (they wait in that turn's own list, below) nor, when the task runs in
    // one of the event loop's handlers, what the event loop holds back until that handler
    // returns: it would hang. A task awaits another task instead.
    std::fputs("kestrove runtime: block_on inside one of the runtime's own tasks\n", stderr);
    std::abort();
  }
  auto guard = asio::make_work_guard(impl.io);
  impl.loop_thread.store(pthread_self(), std::memory_order_relaxed);
  impl.loop_running.store(true, std::memory_order_relaxed);
  while (!done) {
    if (impl.ready.empty()) {
      impl.io.run_one();
    } else {
      detail::Waiter* turn = impl.ready.take_all();
      while (turn) {
        detail::Waiter* w = turn;
        turn = w->ready_next;
        w->ready_next = nullptr;
        w->on_wake();
        if (done) break;
      }
      // Stopped early: the rest of this turn goes first at the next block_on.
      impl.ready.push_front_chain(turn);
      if (done) break;
      // One handler at a time, so the loop stops as soon as the task it serves has ended: what is
      // still queued then (a timer, another thread's wake-up) belongs to the next block_on.
      while (!done && impl.io.poll_one() != 0) {
      }
    }
    if (impl.io.stopped()) impl.io.restart();
  }
  impl.loop_running.store(false, std::memory_order_relaxed);
}

std::uint64_t Runtime::random_u64() noexcept {
  // xoshiro256**
  auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  std::uint64_t* s = rng_state_;
  std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// ---- Interval ----

Interval::Interval(Runtime& rt, Duration period) : Interval(rt, Clock::now(), period) {}

Interval::Interval(Runtime& rt, TimePoint start, Duration period)
    : start_(start), period_(period > Duration::zero() ? period : Duration(1)), next_(start),
      timer_(rt, &Interval::on_timer, this) {}

Interval::~Interval() = default;

void Interval::on_timer(void* self) noexcept {
  auto* i = static_cast<Interval*>(self);
  i->timer_for_next_ = false;
  i->waiters_.wake_all();
}

// While the timer is armed for the next tick, the tick is not taken before the timer has fired:
// a wait on a busy loop then costs no clock read (the loop serves due timers every turn, so a
// tick is at most one turn later than the clock would have it).
std::optional<TimePoint> Interval::Tick::try_take() {
  if (i_->timer_for_next_) return std::nullopt;
  TimePoint now = Clock::now();
  if (now < i_->next_) return std::nullopt;
  TimePoint due = i_->next_;
  TimePoint next = due + i_->period_;
  if (next <= now) {
    // Skip the missed ticks: the first grid point after now.
    auto behind = (now - i_->start_) / i_->period_;
    next = i_->start_ + (behind + 1) * i_->period_;
  }
  i_->next_ = next;
  return due;
}

bool Interval::Tick::subscribe(detail::WaitNode& n) {
  if (i_->timer_for_next_) {
    i_->waiters_.push_back(n);
    return true;
  }
  if (Clock::now() >= i_->next_) return false;
  i_->waiters_.push_back(n);
  i_->timer_.arm_at_most(i_->next_);
  i_->timer_for_next_ = true;
  return true;
}

void Interval::Tick::unsubscribe(detail::WaitNode& n) { i_->waiters_.remove(n); }

// ---- FdReadiness ----
// The loop's descriptor waits report edges, and an edge that comes while nobody waits is gone;
// so every wait first asks the descriptor itself (poll with no timeout), which makes readiness
// level-triggered, and only then waits for the next edge.

FdReadiness::FdReadiness(Runtime& rt, int fd)
    : fd_(fd), watcher_(rt, fd, &FdReadiness::on_readable, &FdReadiness::on_writable, this) {}

FdReadiness::~FdReadiness() = default;

void FdReadiness::on_readable(void* self) noexcept { static_cast<FdReadiness*>(self)->read_waiters_.wake_all(); }

void FdReadiness::on_writable(void* self) noexcept { static_cast<FdReadiness*>(self)->write_waiters_.wake_all(); }

bool FdReadiness::ready_now(bool write) const noexcept {
  pollfd p{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // An error or a hang-up counts as ready: the owner's next read or write reports it.
  return n > 0 && (p.revents & ((write ? POLLOUT : POLLIN) | POLLHUP | POLLERR)) != 0;
}

std::optional<std::monostate> FdReadiness::Wait::try_take() {
  if (!f_->ready_now(write_)) return std::nullopt;
  return std::monostate{};
}

bool FdReadiness::Wait::subscribe(detail::WaitNode& n) {
  if (f_->ready_now(write_)) return false;
  if (write_) {
    f_->write_waiters_.push_back(n);
    f_->watcher_.want_write();
  } else {
    f_->read_waiters_.push_back(n);
    f_->watcher_.want_read();
  }
  return true;
}

void FdReadiness::Wait::unsubscribe(detail::WaitNode& n) {
  (write_ ? f_->write_waiters_ : f_->read_waiters_).remove(n);
}

// ---- Sleep ----

struct Sleep::State {
  State(Runtime& rt) : timer(rt, &State::on_timer, this) {}
  static void on_timer(void* self) noexcept { static_cast<State*>(self)->waiters.wake_all(); }
  detail::WaitList waiters;
  detail::RawTimer timer;
};

Sleep::Sleep(Sleep&&) noexcept = default;
Sleep::~Sleep() = default;

std::optional<std::monostate> Sleep::try_take() {
  if (Clock::now() < deadline_) return std::nullopt;
  return std::monostate{};
}

bool Sleep::subscribe(detail::WaitNode& n) {
  if (Clock::now() >= deadline_) return false;
  if (!state_) state_ = std::make_shared<State>(*n.waiter->runtime);
  state_->waiters.push_back(n);
  state_->timer.arm_at_most(deadline_);
  return true;
}

void Sleep::unsubscribe(detail::WaitNode& n) {
  if (state_) state_->waiters.remove(n);
}

}  // namespace kestrove::runtime
