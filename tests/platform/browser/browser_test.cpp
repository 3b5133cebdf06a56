#include "platform/browser/browser.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "net/trust/test_support.hpp"

namespace kestrove::browser {
namespace {

using kestrove::testing::read_file;
using kestrove::testing::TempDir;

// An opener that records its process id and arguments, then lingers like a browser in the
// foreground.
std::string recording_opener(const TempDir& dir, const char* linger) {
  const std::string script = dir.write("opener", std::string("#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$$\" \"$#\" \"$1\" > '") +
                                                     dir.file("seen") + "'\nsleep " + linger + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(OpenUrl, UrlIsOneArgumentWithoutAShell) {
  TempDir dir;
  const std::string url = "https://accounts.example/native/authorize?a=1&b=$(touch " + dir.file("pwned") +
                          ")`id`;x 'y' \"z\"|w";
  OpenOptions options{.program = recording_opener(dir, "0"), .verdict_wait = std::chrono::seconds(5)};
  ASSERT_TRUE(open_url(url, options));
  const std::string seen = read_file(dir.file("seen"));
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(OpenUrl, LingeringOpenerCountsAsOpenedAndIsReaped) {
  TempDir dir;
  OpenOptions options{.program = recording_opener(dir, "0.3"), .verdict_wait = std::chrono::milliseconds(100)};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_url("https://accounts.example/", options));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = read_file(dir.file("seen"));
  }
  const pid_t pid = std::stoi(seen);
  // Once it has ended nothing of it is left: not even a zombie answers a signal.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
  }
  EXPECT_TRUE(gone);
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
