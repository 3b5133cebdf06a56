#pragma once
// Latest-value cell with a version: the sender replaces the value, each receiver learns whether
// the value changed since it last looked. Only the newest value is kept. Safe across threads.
//
//   auto [tx, rx] = watch_channel<Snapshot>(initial);   // version 0, counted as seen by rx
//   tx.send_replace(next);                              // version 1
//   if (co_await rx.changed()) use(rx.get_and_mark_seen());
//
// changed() yields true as soon as a value newer than the one last seen exists (marking it seen),
// and false once the sender is gone with nothing new left.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex m;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen) : s_(std::move(s)), seen_(seen) {}
  // A copy has its own "seen" mark, starting from the original's.
  WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) {
    if (s_) {
      std::lock_guard lock(s_->m);
      ++s_->receivers;
    }
  }
  WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(s_, o.s_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!s_) return;
    std::lock_guard lock(s_->m);
    --s_->receivers;
  }

  class Changed : public Branch<Changed> {
   public:
    using value_type = bool;  // true: a newer value (now marked seen); false: the sender is gone
    explicit Changed(WatchReceiver* r) : r_(r) {}
    std::optional<bool> try_take() {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      if (s.version != r_->seen_) {
        r_->seen_ = s.version;
        return true;
      }
      if (!s.sender_alive) return false;
      return std::nullopt;
    }
    bool subscribe(detail::WaitNode& n) {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      if (s.version != r_->seen_ || !s.sender_alive) return false;
      s.waiters.push_back(n);
      return true;
    }
    void unsubscribe(detail::WaitNode& n) {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      s.waiters.remove(n);
    }

   private:
    WatchReceiver* r_;
  };
  Changed changed() { return Changed(this); }

  // A copy of the current value; does not mark it seen.
  T get() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  // A copy of the current value, marked seen.
  T get_and_mark_seen() {
    std::lock_guard lock(s_->m);
    seen_ = s_->version;
    return s_->value;
  }
  // The current value if it is newer than the one last seen (then marked seen); never waits.
  std::optional<T> take_if_changed() {
    std::lock_guard lock(s_->m);
    if (s_->version == seen_) return std::nullopt;
    seen_ = s_->version;
    return s_->value;
  }
  // Calls f(const T&) under the cell's lock, without copying.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard lock(s_->m);
    return f(static_cast<const T&>(s_->value));
  }
  bool has_changed() const {
    std::lock_guard lock(s_->m);
    return s_->version != seen_;
  }
  void mark_seen() {
    std::lock_guard lock(s_->m);
    seen_ = s_->version;
  }
  bool sender_alive() const {
    std::lock_guard lock(s_->m);
    return s_->sender_alive;
  }
  std::uint64_t version() const {
    std::lock_guard lock(s_->m);
    return s_->version;
  }
  std::uint64_t seen_version() const noexcept { return seen_; }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Replaces the value when at least one receiver exists; otherwise changes nothing and fails.
  bool send(T v) {
    std::lock_guard lock(s_->m);
    if (s_->receivers == 0) return false;
    replace_locked(std::move(v));
    return true;
  }
  // Replaces the value whether or not anyone receives.
  void send_replace(T v) {
    std::lock_guard lock(s_->m);
    replace_locked(std::move(v));
  }
  // Replaces the value without waking anyone: a receiver sees it the next time it looks (its next
  // wait completes at once), while those waiting go on waiting for a send that wakes them.
  void send_replace_quietly(T v) {
    std::lock_guard lock(s_->m);
    s_->value = std::move(v);
    ++s_->version;
  }
  // A new receiver for which the current value counts as already seen.
  WatchReceiver<T> subscribe() {
    std::lock_guard lock(s_->m);
    ++s_->receivers;
    return WatchReceiver<T>(s_, s_->version);
  }
  T get() const {
    std::lock_guard lock(s_->m);
    return s_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(s_->m);
    return s_->version;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(s_->m);
    return s_->receivers;
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  void replace_locked(T v) {
    // The old value is destroyed under the lock; a cell of heavy values should hold shared_ptrs.
    s_->value = std::move(v);
    ++s_->version;
    s_->waiters.wake_all();
  }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->m);
      s_->sender_alive = false;
      s_->waiters.wake_all();
    }
    s_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> s_;
};

// The initial value has version 0 and counts as seen by the returned receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s, 0)};
}

}  // namespace kestrove::runtime
