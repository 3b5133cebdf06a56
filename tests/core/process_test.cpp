#include "core/process.hpp"

#include <gtest/gtest.h>

namespace kestrove::process {
namespace {

TEST(Process, ReportsTheExitStatusOrThatNothingRan) {
  EXPECT_EQ(run_quietly({"true"}), 0);
  EXPECT_EQ(run_quietly({"false"}), 1);
  EXPECT_EQ(run_quietly({"sh", "-c", "echo noise; echo more >&2; exit 7"}), 7);
  EXPECT_EQ(run_quietly({"sh", "-c", "kill -9 $$"}), -1) << "killed";
  EXPECT_EQ(run_quietly({"kestrove-no-such-program"}), -1);
  EXPECT_EQ(run_quietly({}), -1);
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  EXPECT_EQ(run_quietly({"test", "a b;$(x)", "=", "a b;$(x)"}), 0);
}

}  // namespace
}  // namespace kestrove::process
