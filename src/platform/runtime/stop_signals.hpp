#pragma once
// A clean stop on SIGINT (Ctrl-C) or SIGTERM: the first one makes requested() ready, so the
// program can finish what it holds and exit; a second one, while that stop is under way, ends the
// process at once with status 128 + the signal's number.
//
//   auto signals = runtime::StopSignals::install(rt);      // before threads or work start
//   int sig = co_await (*signals)->requested();            // SIGINT or SIGTERM
//
// Signal dispositions belong to the process, so one StopSignals exists at a time; destroying it
// restores the dispositions found at install. The handler only writes one byte to a pipe that the
// runtime watches (or calls _exit), both safe inside a signal handler.

#include <memory>
#include <optional>

#include "core/error.hpp"
#include "platform/runtime/runtime.hpp"

namespace kestrove::runtime {

class StopSignals {
 public:
  // Errors: "a stop-signal handler is already installed", or the system's refusal of the pipe or
  // the handlers.
  static Result<std::unique_ptr<StopSignals>> install(Runtime& rt);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Completes with the first stop signal's number once one has come.
  class Requested : public Branch<Requested> {
   public:
    using value_type = int;
    explicit Requested(StopSignals* s) : s_(s), readable_(s->pipe_->readable()) {}
    std::optional<int> try_take();
    bool subscribe(detail::WaitNode& n);
    void unsubscribe(detail::WaitNode& n) { readable_.unsubscribe(n); }

   private:
    StopSignals* s_;
    FdReadiness::Wait readable_;
  };
  Requested requested() { return Requested(this); }

  // The first stop signal's number; 0 while none has come.
  int received() const noexcept;

 private:
  StopSignals(int read_fd, int write_fd, Runtime& rt);
  int read_fd_;
  int write_fd_;
  std::unique_ptr<FdReadiness> pipe_;
};

}  // namespace kestrove::runtime
