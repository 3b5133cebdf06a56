#pragma once
// Asynchronous locks holding the value they guard. Both serve waiters strictly in arrival order:
// an unlock hands the lock straight to the oldest waiter, so a later arrival can never overtake.
//
//   runtime::Mutex<WorldState> world(...);
//   { auto w = co_await world.lock(); w->tick += 1; }          // released at scope end
//
//   runtime::RwLock<VersionedZone> zone(...);
//   { auto z = co_await zone.read(); ... }                     // shared with other readers
//   { auto z = co_await zone.write(); ... }                    // alone
//
// RwLock: readers at the head of the queue enter together; a queued writer holds back every reader
// that arrives after it.

#include <cstddef>
#include <coroutine>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

namespace detail {

// Lock request of one waiting task. Destroyed unresolved only when its task is destroyed.
struct LockRequest final : Waiter {
  WaitNode node;
  std::coroutine_handle<> handle;
  bool exclusive = false;
  bool granted = false;
  LockRequest() {
    node.waiter = this;
    node.data = this;
  }
  void on_wake() noexcept override {
    pending.store(false, std::memory_order_release);
    handle.resume();
  }
};

// Shared by Mutex (every request exclusive) and RwLock.
class LockCore {
 public:
  // Grants at once when possible (returns true), else queues the request.
  bool acquire_or_queue(LockRequest& r) {
    std::lock_guard lock(m_);
    if (queue_.empty() && compatible(r.exclusive)) {
      take(r.exclusive);
      r.granted = true;
      return true;
    }
    queue_.push_back(r.node);
    return false;
  }
  bool try_acquire(bool exclusive) {
    std::lock_guard lock(m_);
    if (!queue_.empty() || !compatible(exclusive)) return false;
    take(exclusive);
    return true;
  }
  void release(bool exclusive) {
    std::lock_guard lock(m_);
    if (exclusive) writer_ = false;
    else --readers_;
    grant_waiters();
  }
  // A request whose task is being destroyed: leaves the queue, or gives back a lock granted to it
  // but never used.
  void abandon(LockRequest& r) {
    std::lock_guard lock(m_);
    if (r.node.linked) {
      queue_.remove(r.node);
      grant_waiters();  // a reader behind a departed writer may now enter
      return;
    }
    if (r.granted) {
      if (r.exclusive) writer_ = false;
      else --readers_;
      grant_waiters();
    }
  }

 private:
  bool compatible(bool exclusive) const { return exclusive ? (!writer_ && readers_ == 0) : !writer_; }
  void take(bool exclusive) {
    if (exclusive) writer_ = true;
    else ++readers_;
  }
  void grant_waiters() {
    while (WaitNode* n = queue_.front()) {
      auto* r = static_cast<LockRequest*>(n->data);
      if (!compatible(r->exclusive)) break;
      queue_.remove(*n);
      take(r->exclusive);
      r->granted = true;
      r->wake();
    }
  }

  std::mutex m_;
  WaitList queue_;
  bool writer_ = false;
  std::size_t readers_ = 0;
};

// Awaiter that yields Guard once the lock is held.
template <class Guard, class Owner>
class LockAwaiter {
 public:
  LockAwaiter(Owner* owner, LockCore* core, bool exclusive) : owner_(owner), core_(core) {
    req_.exclusive = exclusive;
  }
  LockAwaiter(LockAwaiter&& o) noexcept : owner_(o.owner_), core_(o.core_) { req_.exclusive = o.req_.exclusive; }
  ~LockAwaiter() {
    if (!resumed_) core_->abandon(req_);
  }
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    req_.runtime = h.promise().runtime;
    req_.handle = h;
    return !core_->acquire_or_queue(req_);
  }
  Guard await_resume() {
    resumed_ = true;
    return Guard(owner_);
  }

 private:
  Owner* owner_;
  LockCore* core_;
  LockRequest req_;
  bool resumed_ = false;
};

}  // namespace detail

template <class T>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  class Guard {
   public:
    explicit Guard(Mutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    T& operator*() const noexcept { return m_->value_; }
    T* operator->() const noexcept { return &m_->value_; }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->core_.release(true);
    }

   private:
    Mutex* m_;
  };

  detail::LockAwaiter<Guard, Mutex> lock() { return {this, &core_, true}; }
  std::optional<Guard> try_lock() {
    if (!core_.try_acquire(true)) return std::nullopt;
    return Guard(this);
  }

 private:
  T value_;
  detail::LockCore core_;
};

template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  template <bool Exclusive>
  class GuardBase {
   public:
    explicit GuardBase(RwLock* l) : l_(l) {}
    GuardBase(GuardBase&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    GuardBase& operator=(GuardBase&& o) noexcept {
      if (this != &o) {
        unlock();
        l_ = std::exchange(o.l_, nullptr);
      }
      return *this;
    }
    ~GuardBase() { unlock(); }
    void unlock() {
      if (l_) std::exchange(l_, nullptr)->core_.release(Exclusive);
    }

   protected:
    RwLock* l_;
  };
  class ReadGuard : public GuardBase<false> {
   public:
    using GuardBase<false>::GuardBase;
    const T& operator*() const noexcept { return this->l_->value_; }
    const T* operator->() const noexcept { return &this->l_->value_; }
  };
  class WriteGuard : public GuardBase<true> {
   public:
    using GuardBase<true>::GuardBase;
    T& operator*() const noexcept { return this->l_->value_; }
    T* operator->() const noexcept { return &this->l_->value_; }
  };

  detail::LockAwaiter<ReadGuard, RwLock> read() { return {this, &core_, false}; }
  detail::LockAwaiter<WriteGuard, RwLock> write() { return {this, &core_, true}; }
  std::optional<ReadGuard> try_read() {
    if (!core_.try_acquire(false)) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    if (!core_.try_acquire(true)) return std::nullopt;
    return WriteGuard(this);
  }

 private:
  T value_;
  detail::LockCore core_;
};

}  // namespace kestrove::runtime
