#include "platform/browser/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/process.hpp"

extern char** environ;

namespace kestrove::browser {
namespace {

// Waits for the child and reports its exit status (-1 when it did not exit normally).
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks the child for an exit every few milliseconds until `wait` has passed.
std::optional<int> poll_exit(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<Error> OpenedBrowser::late_failure() const {
  if (!exit_.valid() || exit_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  const Exit& exit = exit_.get();
  if (exit.status == 0 || exit.at > deadline_) return std::nullopt;
  return Error::format("{} exited with status {}", program_, exit.status);
}

Result<OpenedBrowser> open_url(std::string_view url, const OpenOptions& options) {
  if (url.empty() || url.front() == '-') return fail("refusing to open a URL that could be read as an option");
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return fail("refusing to open a URL that holds a control character");
  }
  const std::string program = options.program;
  std::string argument(url);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), argument.data(), nullptr};

  // The opener must not read the game's console input.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nor inherit the caller's blocked signals, or the browser would ignore Ctrl-C and SIGTERM.
  const process::DefaultSignalsSpawn signals;
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failf("could not start {}: {}", program, std::strerror(rc));

  const auto started = std::chrono::steady_clock::now();
  // A detached thread owns the child from here on, so it is reaped whenever it ends.
  std::promise<OpenedBrowser::Exit> exit_status;
  std::shared_future<OpenedBrowser::Exit> verdict = exit_status.get_future().share();
  std::optional<int> code;
  try {
    std::thread([pid, status = std::move(exit_status)]() mutable {
      const int exit_code = reap(pid);
      status.set_value({exit_code, std::chrono::steady_clock::now()});
    }).detach();
    if (verdict.wait_for(options.verdict_wait) == std::future_status::ready) code = verdict.get().status;
  } catch (const std::system_error&) {
    // No thread to spare: watch the child for the same while without one, and no longer.
    code = poll_exit(pid, options.verdict_wait);
    verdict = {};
  }
  if (code && *code != 0) return failf("{} exited with status {}", program, *code);
  if (code) return OpenedBrowser{};
  return OpenedBrowser(program, std::move(verdict), started + options.failure_window);
}

}  // namespace kestrove::browser
