#pragma once
// Broadcast channel: every receiver sees every item sent after it subscribed, in send order. The
// channel keeps the last `capacity` items; a receiver that falls further behind is told how many
// it missed (Lagged) and goes on with the oldest item still held. Safe across threads.
//
//   auto [tx, rx] = broadcast_channel<ChatLine>(256);
//   auto rx2 = tx.subscribe();                      // sees items sent from now on
//   tx.send(line);                                  // fails only when no receiver exists
//   BroadcastResult<ChatLine> r = co_await rx2.recv();  // T, Lagged{n} or Closed

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

// The receiver fell behind and `missed` items were overwritten before it read them.
struct Lagged {
  std::uint64_t missed;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
// Every sender is gone and the receiver has read everything.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};

template <class T>
using BroadcastResult = std::variant<T, Lagged, Closed>;

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : slots(cap) {}
  std::mutex m;
  std::vector<std::optional<T>> slots;  // item with sequence s lives in slots[s % capacity]
  std::uint64_t tail = 0;               // sequence of the next item sent
  std::size_t senders = 1;
  std::size_t receivers = 1;
  WaitList waiters;
  std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }
};
}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : s_(std::move(s)), next_(next) {}
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { release(); }

  class Recv : public Branch<Recv> {
   public:
    using value_type = BroadcastResult<T>;
    explicit Recv(BroadcastReceiver* r) : r_(r) {}
    std::optional<value_type> try_take() {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      return r_->take_locked();
    }
    bool subscribe(detail::WaitNode& n) {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      if (r_->next_ < s.tail || s.senders == 0) return false;
      s.waiters.push_back(n);
      return true;
    }
    void unsubscribe(detail::WaitNode& n) {
      auto& s = *r_->s_;
      std::lock_guard lock(s.m);
      s.waiters.remove(n);
    }

   private:
    BroadcastReceiver* r_;
  };
  Recv recv() { return Recv(this); }

  // Never waits: the next result, or std::nullopt when nothing new was sent.
  std::optional<BroadcastResult<T>> try_recv() {
    std::lock_guard lock(s_->m);
    return take_locked();
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  std::optional<BroadcastResult<T>> take_locked() {
    auto& s = *s_;
    std::uint64_t oldest = s.oldest();
    if (next_ < oldest) {
      std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return BroadcastResult<T>(std::in_place_index<1>, Lagged{missed});
    }
    if (next_ < s.tail) {
      const T& v = *s.slots[next_ % s.slots.size()];
      ++next_;
      return BroadcastResult<T>(std::in_place_index<0>, v);
    }
    if (s.senders == 0) return BroadcastResult<T>(std::in_place_index<2>, Closed{});
    return std::nullopt;
  }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->m);
      --s_->receivers;
    }
    s_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {}
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->m);
      ++s_->senders;
    }
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() {
    if (!s_) return;
    std::lock_guard lock(s_->m);
    if (--s_->senders == 0) s_->waiters.wake_all();
  }

  // Sends to every current receiver; yields how many there are. Fails, handing the item back,
  // when there is none (the item is not kept).
  tl::expected<std::size_t, SendError<T>> send(T v) {
    std::lock_guard lock(s_->m);
    if (s_->receivers == 0) return tl::unexpected(SendError<T>{std::move(v)});
    s_->slots[s_->tail % s_->slots.size()] = std::move(v);
    ++s_->tail;
    s_->waiters.wake_all();
    return s_->receivers;
  }
  // A new receiver that sees the items sent from now on.
  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(s_->m);
    ++s_->receivers;
    return BroadcastReceiver<T>(s_, s_->tail);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(s_->m);
    return s_->receivers;
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

// capacity must be at least 1.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity);
  return {BroadcastSender<T>(s), BroadcastReceiver<T>(s, 0)};
}

}  // namespace kestrove::runtime
