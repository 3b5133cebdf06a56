// A private cluster whose server is held still (SIGSTOP) at a moment of its start and never let
// go, as a loaded machine or a debugger can hold it: the start fails once the held step's
// deadline has passed, naming the step, and nothing of the cluster is left running.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "server_fault/private_cluster.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {
namespace {

using ::testing::HasSubstr;

// The deadline of the held step: the hold never ends, so any deadline shows that the step has one,
// and a short one keeps the test short. The other steps keep theirs.
constexpr std::chrono::seconds kHeldStepDeadline{2};

struct HeldStart {
  std::string_view name;
  std::string_view when;  // the moment tests/scripts/held_pg_bin.sh holds the server
  std::string_view step;  // the step of the cluster's start that then cannot end
  int lag_seconds = 0;    // how late the hold looks for its moment, as on a busy machine; short
                          // of the deadline, which would otherwise come before any hold
};

// Whether a process (not one that has ended) runs in the folder `dir`, as every process of a
// PostgreSQL server runs in its data folder; also once the folder is removed.
bool some_process_runs_in(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec).string();
    if (ec || (cwd != dir && cwd != dir + " (deleted)")) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto state = line.rfind(") ");
    if (state != std::string::npos && line.compare(state + 2, 1, "Z") != 0) return true;
  }
  return false;
}

class HeldClusterStart : public ::testing::TestWithParam<HeldStart> {};

TEST_P(HeldClusterStart, FailsAtTheHeldStepsDeadlineAndLeavesNothingRunning) {
  const char* bin = std::getenv("KESTROVE_TEST_PG_BIN");
  if (!bin || !*bin) GTEST_SKIP() << "KESTROVE_TEST_PG_BIN is unset (run under scripts/with-services)";
  const HeldStart held = GetParam();
  TempDir tmp;
  // The postgres system user (when the tests run as root) runs the programs there.
  ::chmod(tmp.path().c_str(), 0755);
  const std::string held_bin = tmp.path("bin");
  const std::string make = "bash tests/scripts/held_pg_bin.sh '" + held_bin + "' " + std::string(held.when) + " " +
                           std::to_string(held.lag_seconds);
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  ClusterDeadlines deadlines;
  (held.step == "start" ? deadlines.start : deadlines.setup) = kHeldStepDeadline;
  std::string error;
  try {
    auto cluster = PrivateCluster::create_from(held_bin, deadlines);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_THAT(error, HasSubstr("the private cluster's " + std::string(held.step) + " did not end within " +
                           std::to_string(kHeldStepDeadline.count()) + " s"));

  std::ifstream held_file(held_bin + "/held");
  std::string data;
  long pid = 0;
  held_file >> pid >> data;
  ASSERT_GT(pid, 0) << "the server was never held";
  EXPECT_TRUE(wait_until("every process of the held cluster to be gone", [&] { return !some_process_runs_in(data); }));
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, HeldClusterStart,
                         ::testing::Values(HeldStart{"starting", "starting", "start"},
                                           // The server may be ready long before the hold runs:
                                           // it is held before, all the same.
                                           HeldStart{"starting_late", "starting", "start", 1},
                                           HeldStart{"started", "started", "setup"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrove::test
