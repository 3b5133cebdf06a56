#pragma once
// First-in-first-out channels with one receiver and any number of senders, safe across threads.
//
// unbounded_channel<T>(): send never waits. Also serves as the thread-safe queue that an
//   application thread drains without waiting (Receiver::try_recv) while a runtime task fills it.
// bounded_channel<T>(capacity): `co_await tx.send(v)` waits while `capacity` items are queued;
//   waiting senders are served strictly in arrival order.
//
// The receiver yields std::nullopt once every sender is gone and the queue is drained. A send
// fails (handing the item back in SendError) once the receiver is gone; dropping the receiver
// discards what is queued.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

// A send that failed because the receiving end is gone; the item comes back.
template <class T>
struct SendError {
  T value;
};

// A try_send that failed: the channel was full (closed == false) or the receiver is gone.
template <class T>
struct TrySendError {
  T value;
  bool closed;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex m;
  std::deque<T> items;
  std::size_t capacity;  // 0 = unbounded
  std::size_t senders = 1;
  bool receiver_open = true;
  WaitList recv_waiters;
  WaitList send_waiters;  // bounded only; node.data points at the BoundedSend awaiter

  bool has_room() const { return capacity == 0 || items.size() < capacity; }
};

template <class T>
void release_sender(const std::shared_ptr<ChannelState<T>>& s) {
  if (!s) return;
  std::lock_guard lock(s->m);
  if (--s->senders == 0) s->recv_waiters.wake_all();
}

template <class T>
void retain_sender(const std::shared_ptr<ChannelState<T>>& s) {
  if (!s) return;
  std::lock_guard lock(s->m);
  ++s->senders;
}

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close_and_drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close_and_drop(); }

  // Branch yielding the next item, or std::nullopt when all senders are gone and nothing is left.
  class Recv : public Branch<Recv> {
   public:
    using value_type = std::optional<T>;
    explicit Recv(detail::ChannelState<T>* s) : s_(s) {}
    std::optional<value_type> try_take() {
      std::lock_guard lock(s_->m);
      return take_locked(*s_);
    }
    bool subscribe(detail::WaitNode& n) {
      std::lock_guard lock(s_->m);
      if (!s_->items.empty() || s_->senders == 0) return false;
      s_->recv_waiters.push_back(n);
      return true;
    }
    void unsubscribe(detail::WaitNode& n) {
      std::lock_guard lock(s_->m);
      s_->recv_waiters.remove(n);
    }

   private:
    detail::ChannelState<T>* s_;
  };
  Recv recv() { return Recv(s_.get()); }

  // The next item if one is queued; never waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->m);
    auto v = take_locked(*s_);
    if (v && *v) return std::move(**v);
    return std::nullopt;
  }
  // True once every sender is gone and nothing is left to receive.
  bool is_finished() const {
    std::lock_guard lock(s_->m);
    return s_->senders == 0 && s_->items.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(s_->m);
    return s_->items.size();
  }
  // Refuses further sends; what is queued can still be received.
  void close() {
    std::lock_guard lock(s_->m);
    close_locked();
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  // Caller holds the lock. Yields an item, "finished" (an empty optional inside), or nothing yet.
  static std::optional<std::optional<T>> take_locked(detail::ChannelState<T>& s) {
    if (!s.items.empty()) {
      std::optional<T> v(std::move(s.items.front()));
      s.items.pop_front();
      admit_waiting_sender(s);
      return v;
    }
    if (s.senders == 0) return std::optional<std::optional<T>>(std::in_place);
    return std::nullopt;
  }
  static void admit_waiting_sender(detail::ChannelState<T>& s);
  void close_locked() {
    if (!s_->receiver_open) return;
    s_->receiver_open = false;
    fail_waiting_senders(*s_);
  }
  static void fail_waiting_senders(detail::ChannelState<T>& s);
  void close_and_drop() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->m);
      close_locked();
      dropped.swap(s_->items);
    }
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  UnboundedSender(const UnboundedSender& o) : s_(o.s_) { detail::retain_sender(s_); }
  UnboundedSender(UnboundedSender&&) noexcept = default;
  UnboundedSender& operator=(UnboundedSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~UnboundedSender() { detail::release_sender(s_); }

  // Queues the item; fails when the receiver is gone or closed.
  tl::expected<void, SendError<T>> send(T v) {
    std::lock_guard lock(s_->m);
    if (!s_->receiver_open) return tl::unexpected(SendError<T>{std::move(v)});
    s_->items.push_back(std::move(v));
    s_->recv_waiters.wake_all();
    return {};
  }
  bool is_closed() const {
    std::lock_guard lock(s_->m);
    return !s_->receiver_open;
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  BoundedSender(const BoundedSender& o) : s_(o.s_) { detail::retain_sender(s_); }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BoundedSender() { detail::release_sender(s_); }

  // Awaitable: queues the item, waiting for room first; fails when the receiver is gone.
  class Send final : public detail::Waiter {
   public:
    Send(std::shared_ptr<detail::ChannelState<T>> s, T v) : s_(std::move(s)), item_(std::move(v)) {
      node_.waiter = this;
      node_.data = this;
    }
    Send(Send&& o) noexcept : s_(std::move(o.s_)), item_(std::move(o.item_)) {
      node_.waiter = this;
      node_.data = this;
    }
    ~Send() {
      if (!s_) return;
      std::lock_guard lock(s_->m);
      s_->send_waiters.remove(node_);
    }
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      runtime = h.promise().runtime;
      handle_ = h;
      std::lock_guard lock(s_->m);
      if (!s_->receiver_open) {
        closed_ = true;
        return false;
      }
      if (s_->send_waiters.empty() && s_->has_room()) {
        s_->items.push_back(std::move(*item_));
        item_.reset();
        s_->recv_waiters.wake_all();
        return false;
      }
      s_->send_waiters.push_back(node_);
      return true;
    }
    tl::expected<void, SendError<T>> await_resume() {
      if (closed_) return tl::unexpected(SendError<T>{std::move(*item_)});
      return {};
    }
    void on_wake() noexcept override {
      pending.store(false, std::memory_order_release);
      handle_.resume();
    }

   private:
    friend class Receiver<T>;
    std::shared_ptr<detail::ChannelState<T>> s_;
    std::optional<T> item_;
    bool closed_ = false;
    detail::WaitNode node_;
    std::coroutine_handle<> handle_;
  };
  Send send(T v) { return Send(s_, std::move(v)); }

  // Queues the item only if there is room now.
  tl::expected<void, TrySendError<T>> try_send(T v) {
    std::lock_guard lock(s_->m);
    if (!s_->receiver_open) return tl::unexpected(TrySendError<T>{std::move(v), true});
    if (!s_->send_waiters.empty() || !s_->has_room()) return tl::unexpected(TrySendError<T>{std::move(v), false});
    s_->items.push_back(std::move(v));
    s_->recv_waiters.wake_all();
    return {};
  }
  bool is_closed() const {
    std::lock_guard lock(s_->m);
    return !s_->receiver_open;
  }
  std::size_t capacity() const noexcept { return s_->capacity; }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
void Receiver<T>::admit_waiting_sender(detail::ChannelState<T>& s) {
  // Room appeared: the oldest waiting sender's item goes in at once, so a late try_send cannot
  // overtake it.
  while (!s.send_waiters.empty() && s.has_room()) {
    detail::WaitNode* n = s.send_waiters.front();
    auto* send = static_cast<typename BoundedSender<T>::Send*>(n->data);
    s.send_waiters.remove(*n);
    s.items.push_back(std::move(*send->item_));
    send->item_.reset();
    n->waiter->wake();
  }
}

template <class T>
void Receiver<T>::fail_waiting_senders(detail::ChannelState<T>& s) {
  while (!s.send_waiters.empty()) {
    detail::WaitNode* n = s.send_waiters.front();
    auto* send = static_cast<typename BoundedSender<T>::Send*>(n->data);
    s.send_waiters.remove(*n);
    send->closed_ = true;
    n->waiter->wake();
  }
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>(0);
  return {UnboundedSender<T>(s), Receiver<T>(s)};
}

// capacity must be at least 1.
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(s), Receiver<T>(s)};
}

}  // namespace kestrove::runtime
