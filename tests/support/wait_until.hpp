#pragma once
// The one way a test waits for a state of another thread, process or server: look at a condition
// until it holds, with a deadline far beyond what a loaded machine needs, and fail saying what was
// awaited when it never comes. A state that comes at once costs one look, so the deadline is free;
// a test that goes on without its state would test nothing, and one that fails because the
// machine is slow tests the machine.
//
//   ASSERT_TRUE(wait_until("the first stored batch", [&] { return stored_rows() > 0; }));
//
// Timing tests of the product's own deadlines (an idle timeout, a keepalive) do not use this: they
// measure a time, and judge it by the product's clock where they can.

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

// Looks at `condition` until it returns true or `deadline` has passed. The condition is looked at
// once more after the clock is read, so a process held still past the deadline still sees a state
// that came meanwhile instead of failing.
template <class Condition>
[[nodiscard]] ::testing::AssertionResult wait_until(std::string_view what, Condition&& condition,
                                                    std::chrono::steady_clock::duration deadline = kWaitDeadline,
                                                    std::chrono::steady_clock::duration poll = kWaitPoll) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (condition()) return ::testing::AssertionSuccess();
    if (now - start >= deadline) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      return ::testing::AssertionFailure() << "waited " << waited.count() / 1000.0 << " s for " << what
                                           << ", and it did not come";
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace kestrove::test
