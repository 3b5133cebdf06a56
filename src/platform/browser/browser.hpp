#pragma once
// Opening a web page in the user's default browser: xdg-open, started directly (no shell) with
// the URL as its one argument.
//
// A desktop's opener hands the page to a running browser and exits at once, but a bare xdg-open
// may run the browser itself in the foreground until the browser quits. So the call waits for
// the opener only for a short while: an early non-zero exit is reported as a failure, and an
// opener still running after the wait counts as success and is reaped in the background. A
// browser that gives up starting a little later (Chromium run by root without its sandbox takes
// some 3 s on a busy machine to say so) is still told apart: the opener's later exit is kept, and
// OpenedBrowser::late_failure reports it as the failure open_url would have given.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::browser {

// How long to wait for the opener's own verdict before taking its silence as success.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{2000};

// How long after its start an opener's unsuccessful exit still means that the browser did not
// open: a browser that cannot start says so within seconds, and an exit after this is the end of
// a browser session the opener ran in the foreground, not a failed start.
inline constexpr std::chrono::seconds kOpenerFailureWindow{30};

struct OpenOptions {
  // The program, looked up on PATH.
  std::string program = "xdg-open";
  std::chrono::milliseconds verdict_wait = kOpenerVerdictWait;
  std::chrono::milliseconds failure_window = kOpenerFailureWindow;
};

// An opener that open_url started and left running; its exit is watched without waiting.
class OpenedBrowser {
 public:
  // An opener with nothing left to watch (it exited successfully within the wait).
  OpenedBrowser() = default;

  // The failure open_url would have reported ("xdg-open exited with status 4") once the opener
  // has exited unsuccessfully within the failure window; none while it runs, after a successful
  // exit, and for an exit past the window.
  std::optional<Error> late_failure() const;

 private:
  friend Result<OpenedBrowser> open_url(std::string_view url, const OpenOptions& options);
  struct Exit {
    int status = 0;  // -1 when it did not exit normally
    std::chrono::steady_clock::time_point at;
  };
  OpenedBrowser(std::string program, std::shared_future<Exit> exit, std::chrono::steady_clock::time_point deadline)
      : program_(std::move(program)), exit_(std::move(exit)), deadline_(deadline) {}

  std::string program_;
  std::shared_future<Exit> exit_;  // not valid: nothing to watch
  std::chrono::steady_clock::time_point deadline_;
};

// Starts the opener for `url`. Fails when the program cannot be started ("could not start
// xdg-open: No such file or directory") or exits unsuccessfully within the wait ("xdg-open exited
// with status 3"). A URL that begins with "-" or holds a control character is refused, so it can
// never be read as an option or break the opener's argument handling.
Result<OpenedBrowser> open_url(std::string_view url, const OpenOptions& options = {});

}  // namespace kestrove::browser
