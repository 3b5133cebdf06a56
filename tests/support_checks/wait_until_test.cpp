// The tests' one way to wait, in both forms (a blocking wait on the test's thread, and a task's
// wait that lets the event loop turn): a state that comes late is waited for, one that never comes
// fails naming what was awaited, and a wait held still past its deadline still sees a state that
// came meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "support/co_wait_until.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<runtime::Runtime> make_runtime() {
  auto r = runtime::Runtime::create();
  if (!r) throw std::runtime_error("cannot create a runtime");
  return std::move(*r);
}

// One form of the wait, run to its end on the test's thread.
using WaitForm = std::function<::testing::AssertionResult(const std::string& what, std::function<bool()> condition,
                                                          Clock::duration deadline)>;

::testing::AssertionResult blocking_wait(const std::string& what, std::function<bool()> condition,
                                         Clock::duration deadline) {
  return wait_until(what, condition, deadline);
}

::testing::AssertionResult task_wait(const std::string& what, std::function<bool()> condition, Clock::duration deadline) {
  auto rt = make_runtime();
  return rt->block_on(co_wait_until(what, std::move(condition), deadline));
}

enum class Arrival {
  late,        // another thread sets the state a while after the wait began
  never,       // nothing sets it
  while_held,  // the first look finds nothing and is held past the deadline, and the state comes meanwhile
};

struct WaitCase {
  const char* name;
  Arrival arrival;
  Clock::duration deadline;
  bool holds;
};

constexpr Clock::duration kShortDeadline = 100ms;
// As long as a process held still with SIGSTOP for a while: well past the short deadline.
constexpr Clock::duration kHeld = 400ms;

const WaitCase kCases[] = {
    {"late", Arrival::late, kWaitDeadline, true},
    {"never", Arrival::never, kShortDeadline, false},
    {"while_held", Arrival::while_held, kShortDeadline, true},
};

TEST(WaitUntil, WaitsForTheStateAndNamesWhatNeverCame) {
  const std::pair<const char*, WaitForm> forms[] = {{"blocking", blocking_wait}, {"task", task_wait}};
  for (const auto& [form_name, wait] : forms) {
    for (const WaitCase& c : kCases) {
      SCOPED_TRACE(std::string(form_name) + " wait, state " + c.name);
      std::atomic<bool> state{false};
      std::atomic<int> looks{0};
      std::thread setter;
      if (c.arrival == Arrival::late) {
        setter = std::thread([&] {
          std::this_thread::sleep_for(50ms);
          state = true;
        });
      }
      const auto condition = [&] {
        const bool seen = state.load();
        if (looks++ == 0 && c.arrival == Arrival::while_held) {
          std::this_thread::sleep_for(kHeld);
          state = true;
        }
        return seen;
      };
      const auto start = Clock::now();
      const ::testing::AssertionResult result = wait("the state of case " + std::string(c.name), condition, c.deadline);
      const auto waited = Clock::now() - start;
      if (setter.joinable()) setter.join();

      EXPECT_EQ(static_cast<bool>(result), c.holds) << result.message();
      if (c.holds) {
        EXPECT_TRUE(state.load()) << "the wait went on before the state came";
      } else {
        EXPECT_GE(waited, c.deadline) << "gave up before its deadline";
        EXPECT_THAT(result.message(),
                    ::testing::MatchesRegex("waited [0-9]+\\.[0-9] s for the state of case never, and it did not come"));
      }
      if (c.arrival == Arrival::while_held) {
        EXPECT_EQ(looks.load(), 2) << "one more look after the hold";
      }
    }
  }
}

// A task's wait lets the event loop turn between looks, so a task of the same runtime brings the
// state; a condition that is itself a task is awaited. That holds with no pause asked for too,
// where every look completes at once.
TEST(WaitUntil, TaskWaitLetsTheRuntimeRunBetweenLooks) {
  struct Case {
    const char* name;
    runtime::Duration poll;
    bool task_condition;
  };
  const Case cases[] = {
      {"plain", kWaitPoll, false},
      {"task", kWaitPoll, true},
      {"plain without a pause", 0ms, false},
      {"task without a pause", 0ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rt = make_runtime();
    bool state = false;
    rt->spawn([](bool& state) -> runtime::Task<void> {
      co_await runtime::sleep_for(50ms);
      state = true;
    }(state));
    int looks = 0;
    const ::testing::AssertionResult result =
        c.task_condition ? rt->block_on(co_wait_until(
                               "the other task's state, looked at by a task",
                               [&]() -> runtime::Task<bool> {
                                 ++looks;
                                 co_return state;
                               },
                               5s, c.poll))
                         : rt->block_on(co_wait_until(
                               "the other task's state",
                               [&] {
                                 ++looks;
                                 return state;
                               },
                               5s, c.poll));
    EXPECT_TRUE(result) << result.message();
    EXPECT_GT(looks, 1);
  }
}

}  // namespace
}  // namespace kestrove::test
