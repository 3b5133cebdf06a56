#pragma once
// wait_until for a task of the runtime: the same deadline, looks and failure, but the task sleeps
// on the runtime's timer between looks, so the event loop turns meanwhile and the tasks it waits
// for (a server or a connection on the same runtime) go on.
//
//   CO_ASSERT_TRUE(co_await co_wait_until("the server's leave line", [&] { return logs.has(line); }));
//
// A condition may itself be a task (`[&]() -> runtime::Task<bool> { ... }`) where it has to await
// what it looks at, such as the world's lock.

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>

#include "platform/runtime/runtime.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {

// The least pause between two looks of a task's wait.
inline constexpr runtime::Duration kLeastTaskPause = std::chrono::milliseconds(1);

// Both arguments are kept in the task's frame, so a wait may be started now and awaited later.
template <class Condition>
[[nodiscard]] runtime::Task<::testing::AssertionResult> co_wait_until(std::string what, Condition condition,
                                                                      runtime::Duration deadline = kWaitDeadline,
                                                                      runtime::Duration poll = kWaitPoll) {
  detail::WaitClock clock(deadline);
  for (;;) {
    clock.read();
    bool holds = false;
    if constexpr (std::is_same_v<std::invoke_result_t<Condition&>, runtime::Task<bool>>) {
      holds = co_await condition();
    } else {
      holds = static_cast<bool>(condition());
    }
    if (holds) co_return ::testing::AssertionSuccess();
    if (clock.over()) co_return clock.failure(what);
    // Even with no pause asked for, the task goes through the runtime's timer: a look that
    // completes at once (a connection that has ended answers every receive at once) would else
    // keep the event loop from turning and stack each look on the last.
    co_await runtime::sleep_for(std::max(poll, kLeastTaskPause));
  }
}

}  // namespace kestrove::test
