#pragma once
// The one way a test waits for a state of another thread, process or server: look at a condition
// until it holds, with a deadline far beyond what a loaded machine needs, and fail saying what was
// awaited when it never comes. A state that comes at once costs one look, so the deadline is free;
// a test that goes on without its state would test nothing, and one that fails because the
// machine is slow tests the machine.
//
//   ASSERT_TRUE(wait_until("the first stored batch", [&] { return stored_rows() > 0; }));
//
// A task of the runtime waits with co_wait_until (co_wait_until.hpp) instead, which lets the
// event loop turn between looks. Timing tests of the product's own deadlines (an idle timeout, a
// keepalive) use neither: they measure a time, and judge it by the product's clock where they can.

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace kestrove::test {

// How long a test waits for a state before it fails: a sanitizer build on two busy cores with the
// process held still for seconds stays far inside it, and a state that never comes still ends the
// test well inside ctest's timeout.
inline constexpr std::chrono::seconds kWaitDeadline{60};
// How often the condition is looked at: short beside any state a test waits for.
inline constexpr std::chrono::milliseconds kWaitPoll{5};

namespace detail {

// The clock of one wait. The condition is looked at after the clock is read and the deadline
// judged by that reading, so the last look always comes after the deadline: a process held still
// past it still sees a state that came meanwhile instead of failing.
class WaitClock {
 public:
  explicit WaitClock(std::chrono::steady_clock::duration deadline)
      : start_(std::chrono::steady_clock::now()), deadline_(deadline) {}
  // Reads the clock; call it before each look.
  void read() { now_ = std::chrono::steady_clock::now(); }
  // Whether the deadline had passed at the last reading.
  bool over() const { return now_ - start_ >= deadline_; }
  ::testing::AssertionResult failure(std::string_view what) const {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count() / 100;
    return ::testing::AssertionFailure() << "waited " << tenths / 10 << "." << tenths % 10 << " s for " << what
                                         << ", and it did not come";
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point now_;
  std::chrono::steady_clock::duration deadline_;
};

}  // namespace detail

// Looks at `condition` until it returns true or `deadline` has passed.
template <class Condition>
[[nodiscard]] ::testing::AssertionResult wait_until(std::string_view what, Condition&& condition,
                                                    std::chrono::steady_clock::duration deadline = kWaitDeadline,
                                                    std::chrono::steady_clock::duration poll = kWaitPoll) {
  detail::WaitClock clock(deadline);
  for (;;) {
    clock.read();
    if (condition()) return ::testing::AssertionSuccess();
    if (clock.over()) return clock.failure(what);
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace kestrove::test
