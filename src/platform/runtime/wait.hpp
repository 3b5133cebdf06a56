#pragma once
// Waiting on event sources, one at a time or several at once.
//
// Every source a task can wait on (a channel receiver, an interval, a QUIC connection's datagram
// queue, ...) hands out small "branch" objects that follow one protocol:
//
//   using value_type = ...;                      // what the branch yields
//   std::optional<value_type> try_take();        // yields now, or nothing (may make progress)
//   bool subscribe(detail::WaitNode&);           // false: ready now (not subscribed)
//                                                // true: the node is woken when it may be ready
//   void unsubscribe(detail::WaitNode&);         // no-op when not subscribed
//
// A branch is awaited on its own (`co_await rx.recv()`) or raced against others with
// `co_await runtime::select(a, b, c)`, which yields a std::variant whose index is the branch that
// fired. Each select starts polling at a branch chosen uniformly at random and goes on cyclically,
// so no branch is preferred when several are ready; only the chosen branch takes anything: the
// others' items stay buffered in their sources (the waits are abandoned, nothing is lost). A branch
// wrapped by `branch_if` over an empty optional never fires.
//
// Wake-ups are always posted to the waiting task's runtime, never run inline, so a source may be
// signalled from any thread and from inside library callbacks. A wake-up from the runtime's own
// thread joins the loop's ready list (no lock, no allocation); one from another thread goes through
// the event loop's locked queue.

#include <array>
#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/runtime/task.hpp"

namespace kestrove::runtime {

namespace detail {

// Something suspended that a source can wake. wake() may be called from any thread; on_wake() then
// runs once on the runtime's thread.
class Waiter {
 public:
  Runtime* runtime = nullptr;
  std::atomic<bool> pending{false};
  Waiter* ready_next = nullptr;  // link of the runtime's ready list while a wake-up is pending there

  void wake() noexcept;  // runtime.cpp: posts on_wake() unless one is already pending
  virtual void on_wake() noexcept = 0;

 protected:
  Waiter() = default;
  ~Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
};

// One registration of a waiter with one source; intrusive, so subscribing never allocates.
struct WaitNode {
  Waiter* waiter = nullptr;
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
  void* data = nullptr;  // per-source payload (a bounded send's item, a lock request, ...)
};

// A source's list of subscribed nodes. The source guards it with its own lock, if it has one.
class WaitList {
 public:
  bool empty() const noexcept { return head_ == nullptr; }
  WaitNode* front() const noexcept { return head_; }
  void push_back(WaitNode& n) noexcept {
    n.prev = tail_;
    n.next = nullptr;
    if (tail_) tail_->next = &n;
    else head_ = &n;
    tail_ = &n;
    n.linked = true;
  }
  void remove(WaitNode& n) noexcept {
    if (!n.linked) return;
    if (n.prev) n.prev->next = n.next;
    else head_ = n.next;
    if (n.next) n.next->prev = n.prev;
    else tail_ = n.prev;
    n.prev = n.next = nullptr;
    n.linked = false;
  }
  // Unlinks every node and wakes its waiter.
  void wake_all() noexcept {
    while (head_) {
      WaitNode* n = head_;
      remove(*n);
      n->waiter->wake();
    }
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

std::size_t random_index(Runtime& rt, std::size_t n) noexcept;  // runtime.cpp

template <class B>
concept BranchLike = requires(B& b, WaitNode& n) {
  typename B::value_type;
  { b.try_take() } -> std::same_as<std::optional<typename B::value_type>>;
  { b.subscribe(n) } -> std::same_as<bool>;
  { b.unsubscribe(n) } -> std::same_as<void>;
};

// The awaiter behind select(): polls, subscribes to every branch, and on a wake-up polls again
// from a fresh random start until one branch yields.
template <class... Bs>
class SelectAwaiter final : public Waiter {
  static constexpr std::size_t N = sizeof...(Bs);

 public:
  using Result = std::variant<typename Bs::value_type...>;

  explicit SelectAwaiter(Bs... bs) : branches_(std::move(bs)...) {}
  SelectAwaiter(SelectAwaiter&& o) noexcept : branches_(std::move(o.branches_)) {}
  ~SelectAwaiter() { unsubscribe_all(); }

  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    runtime = h.promise().runtime;
    handle_ = h;
    if (try_all()) return false;
    subscribe_all();
    return true;
  }
  Result await_resume() { return std::move(*result_); }

  void on_wake() noexcept override {
    // Unsubscribing first guarantees that no source still holds one of our nodes once `pending`
    // is cleared, so no further wake-up can be posted for this awaiter after it resumes.
    unsubscribe_all();
    pending.store(false, std::memory_order_release);
    if (try_all()) {
      handle_.resume();
      return;
    }
    subscribe_all();
  }

 private:
  bool try_all() {
    std::size_t start = N > 1 ? random_index(*runtime, N) : 0;
    for (std::size_t k = 0; k < N; ++k) {
      if (try_one(start + k < N ? start + k : start + k - N, std::make_index_sequence<N>{})) return true;
    }
    return false;
  }
  template <std::size_t... I>
  bool try_one(std::size_t i, std::index_sequence<I...>) {
    return ((i == I && try_index<I>()) || ...);
  }
  template <std::size_t I>
  bool try_index() {
    auto v = std::get<I>(branches_).try_take();
    if (!v) return false;
    result_.emplace(std::in_place_index<I>, std::move(*v));
    return true;
  }
  void subscribe_all() {
    bool ready = false;
    std::apply([&](auto&... b) {
      std::size_t i = 0;
      ((ready = !b.subscribe(nodes_[i++]) || ready), ...);
    }, branches_);
    // A branch became ready while we subscribed: make sure on_wake runs to take it.
    if (ready) wake();
  }
  void unsubscribe_all() noexcept {
    std::apply([&](auto&... b) {
      std::size_t i = 0;
      ((b.unsubscribe(nodes_[i++])), ...);
    }, branches_);
  }

  std::tuple<Bs...> branches_;
  std::array<WaitNode, N> nodes_ = [this] {
    std::array<WaitNode, N> a{};
    for (auto& n : a) n.waiter = this;
    return a;
  }();
  std::coroutine_handle<> handle_;
  std::optional<Result> result_;
};

// Awaiting one branch: a one-way select whose result is unwrapped.
template <class B>
class SingleAwaiter {
 public:
  explicit SingleAwaiter(B b) : inner_(std::move(b)) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return inner_.await_suspend(h);
  }
  typename B::value_type await_resume() { return std::get<0>(inner_.await_resume()); }

 private:
  SelectAwaiter<B> inner_;
};

}  // namespace detail

// `co_await runtime::yield_now()`: lets every other ready task run before this one goes on.
class YieldNow final : public detail::Waiter {
 public:
  YieldNow() = default;
  YieldNow(YieldNow&&) noexcept {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    runtime = h.promise().runtime;
    handle_ = h;
    wake();
  }
  void await_resume() const noexcept {}
  void on_wake() noexcept override {
    pending.store(false, std::memory_order_release);
    handle_.resume();
  }

 private:
  std::coroutine_handle<> handle_;
};
inline YieldNow yield_now() { return {}; }

// Base of every branch type: makes `co_await branch` work.
template <class D>
struct Branch {
  auto operator co_await() && { return detail::SingleAwaiter<D>(std::move(static_cast<D&>(*this))); }
};

// Races the branches; yields std::variant<value_type...> with the index of the branch that fired.
template <class... Bs>
  requires(sizeof...(Bs) >= 1 && (detail::BranchLike<std::remove_cvref_t<Bs>> && ...))
auto select(Bs&&... branches) {
  return detail::SelectAwaiter<std::remove_cvref_t<Bs>...>(std::forward<Bs>(branches)...);
}

// A branch that may be absent: an absent one never fires.
template <class B>
class OptionalBranch : public Branch<OptionalBranch<B>> {
 public:
  using value_type = typename B::value_type;
  OptionalBranch() = default;
  explicit OptionalBranch(B b) : b_(std::move(b)) {}
  std::optional<value_type> try_take() { return b_ ? b_->try_take() : std::nullopt; }
  bool subscribe(detail::WaitNode& n) { return b_ ? b_->subscribe(n) : true; }
  void unsubscribe(detail::WaitNode& n) {
    if (b_) b_->unsubscribe(n);
  }

 private:
  std::optional<B> b_;
};

// branch_if(maybe_receiver, [](auto& r) { return r.recv(); }): the branch when the optional (or
// pointer) holds a value, else a branch that never fires.
template <class M, class F>
auto branch_if(M& maybe, F&& make) {
  using B = std::remove_cvref_t<decltype(make(*maybe))>;
  if (maybe) return OptionalBranch<B>(make(*maybe));
  return OptionalBranch<B>();
}

}  // namespace kestrove::runtime
