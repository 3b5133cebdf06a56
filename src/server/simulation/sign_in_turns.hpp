#pragma once
// Turns for the database work of sign-ins: at most a set number at once, the others waiting in
// arrival order, each woken only when its turn comes. Runtime thread only.
//
// A burst of sign-ins (a server start, players back after an outage) would otherwise put every
// statement of every sign-in in the pool's queue behind those of all the others: each of a
// sign-in's several statements then waits for the whole burst, until the pool's wait runs out
// and the sign-in is refused. With turns, a sign-in waits once, here, and its statements then
// find the pool nearly free.
//
//   SignInTurns turns(16);
//   { SignInTurns::Turn turn = co_await turns.take(); ... }   // handed on at scope end

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait.hpp"
#include "platform/runtime/task.hpp"

namespace kestrove::server::simulation {

class SignInTurns {
 public:
  explicit SignInTurns(std::size_t at_once) : free_(at_once == 0 ? 1 : at_once) {}
  SignInTurns(const SignInTurns&) = delete;
  SignInTurns& operator=(const SignInTurns&) = delete;

  // Held for the sign-in's database work; hands the turn to the oldest waiter as it goes.
  class Turn {
   public:
    explicit Turn(SignInTurns* turns) : turns_(turns) {}
    Turn(Turn&& o) noexcept : turns_(std::exchange(o.turns_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->hand_on();
    }

   private:
    SignInTurns* turns_;
  };

  // A turn at once when one is free, else after every sign-in that came earlier had one. The
  // turns must outlive every task waiting here.
  runtime::Task<Turn> take() {
    if (free_ > 0) {
      --free_;
      co_return Turn(this);
    }
    auto [tx, rx] = runtime::oneshot_channel<std::monostate>();
    waiting_.push_back(std::move(tx));
    (void)co_await rx.recv();
    co_return Turn(this);
  }

  // The same, but none once `deadline` passed without a turn: the sign-in is then refused rather
  // than left waiting past what its client waits. A waiter that gives up loses its place only.
  runtime::Task<std::optional<Turn>> take_until(runtime::TimePoint deadline) {
    if (free_ > 0) {
      --free_;
      co_return Turn(this);
    }
    auto [tx, rx] = runtime::oneshot_channel<std::monostate>();
    waiting_.push_back(std::move(tx));
    auto got = co_await runtime::select(rx.recv(), runtime::sleep_until(deadline));
    if (got.index() == 1) {
      // A turn handed on at this very moment went nowhere: it goes on to the next waiter.
      if (rx.is_ready()) co_return Turn(this);
      co_return std::nullopt;
    }
    co_return Turn(this);
  }

  std::size_t waiting() const noexcept { return waiting_.size(); }

 private:
  void hand_on() {
    while (!waiting_.empty()) {
      runtime::OneshotSender<std::monostate> next = std::move(waiting_.front());
      waiting_.pop_front();
      if (next.send(std::monostate{})) return;  // the turn goes straight on
      // That sign-in is gone (its task ended while it waited): the next one.
    }
    ++free_;
  }

  std::size_t free_;
  std::deque<runtime::OneshotSender<std::monostate>> waiting_;
};

}  // namespace kestrove::server::simulation
