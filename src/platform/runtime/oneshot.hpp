#pragma once
// One-shot channel: at most one value from one sender to one receiver. The receiver yields the
// value, or std::nullopt when the sender was dropped without sending (a fired-or-gone signal is a
// oneshot_channel<std::monostate>). Safe across threads.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex m;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  class Recv : public Branch<Recv> {
   public:
    using value_type = std::optional<T>;
    explicit Recv(detail::OneshotState<T>* s) : s_(s) {}
    std::optional<value_type> try_take() {
      std::lock_guard lock(s_->m);
      if (s_->value) {
        std::optional<T> v = std::move(s_->value);
        s_->value.reset();
        s_->sender_alive = false;  // consumed: later receives see "gone"
        return value_type(std::move(v));
      }
      if (!s_->sender_alive) return value_type();
      return std::nullopt;
    }
    bool subscribe(detail::WaitNode& n) {
      std::lock_guard lock(s_->m);
      if (s_->value || !s_->sender_alive) return false;
      s_->waiters.push_back(n);
      return true;
    }
    void unsubscribe(detail::WaitNode& n) {
      std::lock_guard lock(s_->m);
      s_->waiters.remove(n);
    }

   private:
    detail::OneshotState<T>* s_;
  };
  Recv recv() { return Recv(s_.get()); }

  // True once a value was sent or the sender is gone (the receive would not wait).
  bool is_ready() const {
    std::lock_guard lock(s_->m);
    return s_->value.has_value() || !s_->sender_alive;
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  void release() {
    if (!s_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(s_->m);
      s_->receiver_alive = false;
      dropped = std::move(s_->value);
    }
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Sends the value (once); fails, handing it back, when the receiver is gone.
  tl::expected<void, SendError<T>> send(T v) {
    if (!s_) return tl::unexpected(SendError<T>{std::move(v)});
    auto s = std::move(s_);
    std::lock_guard lock(s->m);
    if (!s->receiver_alive) return tl::unexpected(SendError<T>{std::move(v)});
    s->value.emplace(std::move(v));
    s->waiters.wake_all();
    return {};
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->m);
    return !s_->receiver_alive;
  }
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->m);
      s_->sender_alive = false;
      if (!s_->value) s_->waiters.wake_all();
    }
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace kestrove::runtime
