#include "platform/browser/browser.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "net/trust/test_support.hpp"
#include "support/wait_until.hpp"

namespace kestrove::browser {
namespace {

using kestrove::testing::read_file;
using kestrove::testing::TempDir;

// An opener that records its process id and arguments, then runs `then` (shell lines), for
// example to linger like a browser in the foreground.
std::string recording_opener(const TempDir& dir, const std::string& then = "") {
  const std::string script = dir.write("opener", std::string("#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$$\" \"$#\" \"$1\" > '") +
                                                     dir.file("seen") + "'\n" + then + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(OpenUrl, UrlIsOneArgumentWithoutAShell) {
  TempDir dir;
  const std::string url = "https://accounts.example/native/authorize?a=1&b=$(touch " + dir.file("pwned") +
                          ")`id`;x 'y' \"z\"|w";
  OpenOptions options{.program = recording_opener(dir), .verdict_wait = std::chrono::seconds(5)};
  ASSERT_TRUE(open_url(url, options));
  // An opener slower than the verdict wait counts as opened: its record may come after the answer.
  std::string seen;
  ASSERT_TRUE(test::wait_until(
      "the opener's record of itself", [&] { return !(seen = read_file(dir.file("seen"))).empty(); }, test::kWaitDeadline,
      std::chrono::milliseconds(10)));
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(OpenUrl, LingeringOpenerCountsAsOpenedAndIsReaped) {
  TempDir dir;
  // The opener stays until the test lets it go (or 30 s have passed), so whether it still runs
  // when the answer comes does not depend on how busy the machine is.
  const std::string release = dir.file("release");
  OpenOptions options{
      .program = recording_opener(dir, "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done"),
      .verdict_wait = std::chrono::milliseconds(100)};
  ASSERT_TRUE(open_url("https://accounts.example/", options));
  std::string seen;
  ASSERT_TRUE(test::wait_until(
      "the opener's record of itself", [&] { return !(seen = read_file(dir.file("seen"))).empty(); }, test::kWaitDeadline,
      std::chrono::milliseconds(10)));
  const pid_t pid = std::stoi(seen);
  EXPECT_EQ(::kill(pid, 0), 0);  // the answer came while the opener still ran
  dir.write("release", "");
  // Once it has ended nothing of it is left: not even a zombie answers a signal.
  EXPECT_TRUE(test::wait_until(
      "the opener gone, reaped", [&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, test::kWaitDeadline,
      std::chrono::milliseconds(10)));
}

TEST(OpenUrl, TheOpenerStartsWithNoSignalBlocked) {
  TempDir dir;
  // Not a shell script: dash clears the mask at its start and would hide what it inherited.
  const std::string opener = dir.write(
      "opener", "#!/usr/bin/env python3\nimport re\nstatus = open('/proc/self/status').read()\n"
                "open('" + dir.file("blocked") + "', 'w').write(re.search(r'SigBlk:\\s*(\\w+)', status).group(1))\n");
  ::chmod(opener.c_str(), 0755);
  // As on the client's threads while its window loop watches for Ctrl-C and SIGTERM.
  std::thread([&] {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stopping, nullptr), 0);
    ASSERT_TRUE(open_url("https://accounts.example/", {.program = opener, .verdict_wait = std::chrono::seconds(30)}));
  }).join();
  std::string blocked;
  ASSERT_TRUE(test::wait_until(
      "the opener's record of its signal mask", [&] { return !(blocked = read_file(dir.file("blocked"))).empty(); },
      test::kWaitDeadline, std::chrono::milliseconds(10)));
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << blocked;
}

// An opener still running at the answer is watched: its unsuccessful exit within the failure
// window is the failure open_url would have given; a successful exit, one past the window, and
// an opener that still runs are none.
TEST(OpenUrl, AnOpenerThatFailsAfterTheAnswerIsToldApart) {
  struct Case {
    const char* what;
    int status;
    std::chrono::milliseconds window;
    std::optional<std::string> failure;  // with "{}" for the opener's path
  };
  const Case cases[] = {
      {"fails within the window", 4, std::chrono::seconds(30), "{} exited with status 4"},
      {"succeeds", 0, std::chrono::seconds(30), std::nullopt},
      {"fails past the window", 4, std::chrono::milliseconds(0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string opener = recording_opener(
        dir, "while [ ! -e '" + gate + "' ]; do sleep 0.01; done\nexit " + std::to_string(c.status));
    auto opened = open_url("https://accounts.example/",
                           {.program = opener, .verdict_wait = std::chrono::milliseconds(50), .failure_window = c.window});
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_FALSE(opened->late_failure());  // it still runs
    dir.write("gate", "");
    // Once it has ended (not even a zombie answers a signal), its verdict is in.
    ASSERT_TRUE(test::wait_until("the opener's end", [&] {
      const std::string seen = read_file(dir.file("seen"));
      return !seen.empty() && ::kill(std::stoi(seen), 0) != 0 && errno == ESRCH;
    }));
    ASSERT_TRUE(test::wait_until("the opener's verdict",
                                 [&] { return opened->late_failure().has_value() == c.failure.has_value(); }));
    if (c.failure) {
      std::string expected = *c.failure;
      expected.replace(expected.find("{}"), 2, opener);
      EXPECT_EQ(opened->late_failure()->chain(), expected);
    }
  }
}

TEST(OpenUrl, Failures) {
  auto missing = open_url("https://accounts.example/", {.program = "kestrove-no-such-opener"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "could not start kestrove-no-such-opener: No such file or directory");

  auto refused = open_url("https://accounts.example/", {.program = "false"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "false exited with status 1");

  EXPECT_TRUE(open_url("https://accounts.example/", {.program = "true"}));

  for (const std::string& bad : std::vector<std::string>{"--help", "-", "", "https://a.example/\n--x", std::string("https://a.example/\0", 19)}) {
    auto r = open_url(bad, {.program = "true"});
    EXPECT_FALSE(r) << bad;
  }
}

}  // namespace
}  // namespace kestrove::browser
