// The tests' own X servers with a window manager (support/private_x_server.hpp), for what the
// manager tests rely on: a manager killed under a window and started again has framed that window
// again by the time the restart returns, and frames a window opened after it; when the server
// goes, every process it started has ended, services a manager would start included, and nothing
// was written to the user's home. Each case skips when Xvfb, xeyes or its manager is not installed.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace kestrove::test {
namespace {

// An X client that shows one window named `title` until it goes. (Not xlogo: its icon hint names
// a pixmap that does not exist, and xfwm4 ends with an X error when it starts beside such a
// window.)
class Logo {
 public:
  Logo(const std::string& display, const std::string& title) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"xeyes", "-display", display.c_str(), "-title", title.c_str(), "-geometry", "200x150+40+40",
                          nullptr};
    if (::posix_spawnp(&pid_, "xeyes", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Logo(const Logo&) = delete;
  Logo& operator=(const Logo&) = delete;
  ~Logo() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The window named `title`, "0x..."; empty while there is none.
std::string window_named(const std::string& display, const std::string& title) {
  const std::string out = command_output("xwininfo -display " + display + " -name '" + title + "' 2>/dev/null");
  const std::string marker = "Window id: ";
  const auto at = out.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return out.substr(start, out.find(' ', start) - start);
}

// While it lasts, processes that this one's children leave behind become this one's children
// instead of init's, so that none outlives the test unseen.
class AdoptOrphans {
 public:
  AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// This process's children that still run; the ended ones are reaped.
struct Child {
  pid_t pid;
  std::string command;
};
std::vector<Child> running_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<Child> running;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return running;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // Read with read(): a process may end while it is read.
    char buffer[512] = {};
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    // pid (command) state ppid ...
    const std::string stat(buffer, static_cast<std::size_t>(n));
    const auto open = stat.find(" (");
    const auto close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) != 2) continue;
    if (parent == ::getpid() && state != 'Z') running.push_back({pid, stat.substr(open + 2, close - open - 2)});
  }
  ::closedir(proc);
  return running;
}

// While it lasts, this process's home is an empty folder of its own and the folders for
// settings, data and caches are the home's defaults, as a player's session has them: a manager
// that wrote to the user's files would write there.
class ScopedHome {
 public:
  ScopedHome() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  ~ScopedHome() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kNames[i]);
    }
  }
  // What was written below the home, one path a line.
  std::string written() const {
    std::string found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      found += entry.path().string() + "\n";
    }
    return found;
  }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                           "XDG_STATE_HOME"};
  TempDir home_;
  std::vector<std::optional<std::string>> saved_;
};

std::vector<WindowManager> restartable_managers() {
  std::vector<WindowManager> managers;
  for (const WindowManager m : kEveryWindowManager) {
    if (m != WindowManager::weston) managers.push_back(m);
  }
  return managers;
}

class RestartedWindowManager : public ::testing::TestWithParam<WindowManager> {};

TEST_P(RestartedWindowManager, FramesTheWindowsAgainBeforeTheRestartReturnsAndLeavesNothingRunning) {
  const AdoptOrphans adopt;
  ASSERT_TRUE(running_children().empty()) << "children from before the test";
  const ScopedHome home;
  std::optional<PrivateXServer> x = PrivateXServer::start("640x480x24", GetParam());
  if (!x) GTEST_SKIP() << "Xvfb or " << window_manager_name(GetParam()) << " could not be started";
  const std::string display = x->display();
  {
    Logo before(display, "Kestrove before");
    if (!before.started()) GTEST_SKIP() << "xeyes could not be started";
    std::string id;
    ASSERT_TRUE(wait_until("the window framed", [&] {
      id = window_named(display, "Kestrove before");
      return !id.empty() && window_framed_or_gone(display, id);
    }));

    ASSERT_TRUE(x->restart_window_manager());
    // At once, without a wait: framed again by the new manager.
    EXPECT_FALSE(window_named(display, "Kestrove before").empty()) << "the window went with the manager";
    EXPECT_TRUE(window_framed_or_gone(display, id)) << "the window is not framed again";
    EXPECT_FALSE(window_manager_check_window(display).empty()) << "no manager announced";

    Logo after(display, "Kestrove after");
    EXPECT_TRUE(wait_until("a window opened after the restart framed", [&] {
      const std::string opened = window_named(display, "Kestrove after");
      return !opened.empty() && window_framed_or_gone(display, opened);
    }));
  }
  x.reset();
  // The server's stop has waited for what it started; what they started in turn ends with them.
  std::vector<Child> left;
  EXPECT_TRUE(wait_until("every process the server's manager started ended", [&] {
    left = running_children();
    return left.empty();
  }));
  for (const Child& child : left) {
    ADD_FAILURE() << "still running: " << child.pid << " " << child.command;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
  }
  EXPECT_EQ(home.written(), "") << "written to the user's home";
}

INSTANTIATE_TEST_SUITE_P(EveryManager, RestartedWindowManager, ::testing::ValuesIn(restartable_managers()),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                           return window_manager_name(info.param);
                         });

TEST(RestartedWindowManager, IsRefusedWhereNoManagerRuns) {
  std::optional<PrivateXServer> x = PrivateXServer::start("320x240x24");
  if (!x) GTEST_SKIP() << "Xvfb could not be started";
  EXPECT_FALSE(x->restart_window_manager());
}

}  // namespace
}  // namespace kestrove::test
