#pragma once
// A flag that is raised once and stays raised, for many waiters on one runtime: a stop that every
// task of a server must notice, whenever it next looks.
//
//   runtime::Flag stopping;
//   auto r = co_await runtime::select(work.recv(), stopping.raised());   // fires once raised
//   stopping.raise();                                                    // wakes every waiter
//
// Level-triggered: a wait that starts after the raise completes at once. Runtime thread only; the
// flag must outlive its waits.

#include <optional>
#include <variant>

#include "platform/runtime/wait.hpp"

namespace kestrove::runtime {

class Flag {
 public:
  Flag() = default;
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  void raise() noexcept {
    raised_ = true;
    waiters_.wake_all();
  }
  bool is_raised() const noexcept { return raised_; }

  class Raised : public Branch<Raised> {
   public:
    using value_type = std::monostate;
    explicit Raised(Flag* f) : f_(f) {}
    std::optional<std::monostate> try_take() {
      if (!f_->raised_) return std::nullopt;
      return std::monostate{};
    }
    bool subscribe(detail::WaitNode& n) {
      if (f_->raised_) return false;
      f_->waiters_.push_back(n);
      return true;
    }
    void unsubscribe(detail::WaitNode& n) { f_->waiters_.remove(n); }

   private:
    Flag* f_;
  };
  Raised raised() { return Raised(this); }

 private:
  bool raised_ = false;
  detail::WaitList waiters_;
};

}  // namespace kestrove::runtime
